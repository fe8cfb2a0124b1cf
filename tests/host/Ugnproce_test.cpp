#include "host/Ugnproce.h"

#include <gtest/gtest.h>

#include <type_traits>

// The modules of every plug-in read these by name and type; a change of type
// breaks them at compile time here first.
static_assert(std::is_same_v<decltype(gHandleTareas), WId>);
static_assert(std::is_same_v<decltype(gSlParams), QStringList>);
static_assert(std::is_same_v<decltype(gInSessionID), int32_t>);
static_assert(std::is_same_v<decltype(gBoUsuaAudi), bool>);
static_assert(std::is_same_v<decltype(gStParHpv), QString>);
static_assert(std::is_same_v<decltype(gStPublicKeyToken), QString>);

TEST(SessionVariables, StartEmptyBeforeAnyLoad)
{
    // A process form created before a load (or after a failed one) must not
    // find a session it did not get.
    EXPECT_EQ(gHandleTareas, WId(0));
    EXPECT_EQ(gInSessionID, 0);
    EXPECT_FALSE(gBoUsuaAudi);
    for (const QString *text :
         {&gStProtocolo, &gStAliasCnx, &gStParSrv, &gStParUsu, &gStParPas, &gStParEmp, &gStParHpv, &gStVersionCliente,
          &gStFechaCliente, &gStServerGUID, &gStServerName, &gStServerGUIDNet, &gStServerNameNet, &gStPublicKeyToken,
          &gStNombProg, &gStCodiUsua, &gStPassUsua, &gStCodiEmpr, &gStTipoUsuario})
        EXPECT_TRUE(text->isEmpty());
    EXPECT_TRUE(gSlParams.isEmpty());
}
