// Helpers for parameterised datasets and their statements.

#include "UGnLibre.h"

#include "platform/core/Exceptions.h"
#include "platform/ui/Application.h"
#include "platform/ui/DBGrid.h"

using namespace platform;

namespace {

// Both forms of a missing value count as "not given". ReConsultarParametros relies on this to tell
// a parameter it must leave alone from one it must set.
bool SinValor(const Variant &v)
{
    return v.isEmpty() || v.isNull();
}

// The value in the form the parameter's declared type asks for; a type the
// declaration does not settle is decided by the value's own type.
void AsignarParametro(TParam &param, const Variant &valor)
{
    // Cases that settle the type return at once; reaching the default is what leads to the second
    // switch, so a new case here must return as well.
    switch (param.DataType()) {
    case ftString:
        param.SetAsString(valor.toString());
        return;
    case ftSmallint:
        param.SetAsSmallInt(static_cast<int16_t>(valor.toInt32()));
        return;
    case ftInteger:
    case ftWord:
        param.SetAsInteger(valor.toInt32());
        return;
    case ftFloat:
    case ftCurrency:
        param.SetAsFloat(valor.toDouble());
        return;
    case ftDate:
        param.SetAsDate(valor.toDateTime());
        return;
    case ftDateTime:
        param.SetAsDateTime(valor.toDateTime());
        return;
    default:
        break;
    }
    switch (valor.type()) {
    case VarType::SmallInt:
        param.SetAsSmallInt(static_cast<int16_t>(valor.toInt32()));
        return;
    case VarType::Integer:
    case VarType::ShortInt:
    case VarType::Byte:
    case VarType::Word:
    case VarType::LongWord:
    case VarType::UInt64:
        param.SetAsInteger(valor.toInt32());
        return;
    case VarType::Single:
    case VarType::Double:
    case VarType::Currency:
        param.SetAsFloat(valor.toDouble());
        return;
    case VarType::Date:
        param.SetAsDateTime(valor.toDateTime());
        return;
    case VarType::OleStr:
    case VarType::String:
    case VarType::UString:
        param.SetAsString(valor.toString());
        return;
    // A value of any other kind is handed over as it is, without conversion.
    default:
        param.SetValue(valor);
        return;
    }
}

} // namespace

// Sets the parameters by position and opens the dataset again only when needed, then leaves it on
// its first row. The list may be shorter than the parameters, in which case the rest keep their
// current values, but a longer one is refused before anything changes.
void TDtmGnLibre::ReConsultarParametros(TDataSet &pDataset, TParams &pParams, const std::vector<Variant> &pVrValores,
                                        bool pBoForzar) const
{
    if (static_cast<int>(pVrValores.size()) > pParams.Count())
        throw EDatabaseError(QStringLiteral("La consulta %1 tiene %2 parámetros y se le dieron %3 valores")
                                 .arg(pDataset.Name())
                                 .arg(pParams.Count())
                                 .arg(pVrValores.size()));

    // Only a full set of values equal to the current ones spares the request.
    bool sinCambios = !pVrValores.empty();
    // A missing value counts as a change even though it will not be assigned, so it leads to a new
    // request. An empty list does the same. Parameters beyond the end of the list are not
    // compared.
    for (size_t i = 0; sinCambios && i < pVrValores.size(); ++i) {
        const Variant &valor = pVrValores[i];
        sinCambios = !SinValor(valor) && valor == pParams.Items(static_cast<int>(i))->Value();
    }

    if (pBoForzar || !pDataset.Active() || !sinCambios) {
        // Closing comes before the assignments and the check below, so if either raises, the
        // dataset is left closed rather than showing rows of the earlier parameters.
        pDataset.Close();
        for (size_t i = 0; i < pVrValores.size(); ++i)
            if (!SinValor(pVrValores[i]))
                AsignarParametro(*pParams.Items(static_cast<int>(i)), pVrValores[i]);
        // Runs after the assignments, because a parameter skipped above may still hold a value
        // from an earlier call. Only input parameters are required; the message numbers them from
        // 1.
        for (int i = 0; i < pParams.Count(); ++i) {
            const TParam *param = pParams.Items(i);
            if (param->ParamType() == ptInput && param->IsNull())
                throw EDatabaseError(
                    QStringLiteral("No se ha asignado el parámetro %1 de la consulta %2").arg(i + 1).arg(pDataset.Name()));
        }
        pDataset.Open();
    }

    // Also runs when the request was spared, so the caller finds the cursor on the first row
    // either way.
    if (pDataset.Active() && !pDataset.IsEmpty())
        pDataset.First();
}

// Returns the text from the first WHERE up to the clause that closes it, with the word itself
// included, or an empty text when there is none. In "SELECT * FROM T WHERE A = 1 ORDER BY A" the
// positions are 16 and 28, which gives "WHERE A = 1 " with its trailing blank.
QString TDtmGnLibre::SentenciaWhereDeTexto(const QString &pStComando)
{
    // Searched without regard to case on the text itself, so positions stay
    // those of the text whatever upper-casing would do to its length.
    const auto where = pStComando.indexOf(QStringLiteral("WHERE"), 0, Qt::CaseInsensitive);
    if (where < 0)
        return {};
    auto fin = pStComando.size();
    const auto group = pStComando.indexOf(QStringLiteral("GROUP BY"), 0, Qt::CaseInsensitive);
    if (group >= 0)
        fin = group;
    const auto order = pStComando.indexOf(QStringLiteral("ORDER BY"), 0, Qt::CaseInsensitive);
    if (order >= 0)
        fin = order;
    // The closing clause may have been found ahead of the WHERE; the length would then be
    // negative, and mid reads a negative length as "to the end of the text".
    if (fin <= where)
        return {};
    return pStComando.mid(where, fin - where);
}

// Replaces the ordering of a statement held as a list of lines. Everything from the first ORDER BY
// onwards is dropped, and what precedes it becomes a single list entry with its line breaks
// inside. Without an ORDER BY the lines stay as they are and the new clause is added.
void TDtmGnLibre::CambiarOrden(QStringList &pSlSql, const QString &pStFiltro)
{
    const QString texto = pSlSql.join(u'\n');
    const auto order = texto.indexOf(QStringLiteral("ORDER BY"), 0, Qt::CaseInsensitive);
    if (order >= 0) {
        pSlSql.clear();
        pSlSql.append(texto.left(order));
    }
    pSlSql.append(QStringLiteral(" ORDER BY ") + pStFiltro);
}

// Returns the zero-based position of the column bound to the field. The name must match in case,
// and columns without a field are passed over. A missing column raises EListError, so callers
// never receive a -1.
int32_t TDtmGnLibre::NumeroColumna(const TDBGrid &Grilla, const QString &NomCampo) const
{
    const TDBGridModel *columnas = Grilla.gridModel();
    const int total = columnas->columnCount();
    for (int i = 0; i < total; ++i) {
        const TField *campo = columnas->fieldAt(i);
        if (campo && campo->FieldName() == NomCampo)
            return i;
    }
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(total));
}

// Finds the dataset of the same name under the component that the application holds by the name of
// the given dataset's parent. This happens only when that name contains an underscore; without a
// parent, an underscore or such a component, the argument itself is returned.
TDataSet *TDtmGnLibre::BuscarDataset(TDataSet *pDataset) const
{
    if (!pDataset || !pDataset->parent())
        return pDataset;
    const QString dueno = pDataset->parent()->objectName();
    if (!dueno.contains(u'_'))
        return pDataset;
    QObject *componente = Application().FindComponent(dueno);
    if (!componente)
        return pDataset;
    // A form's components may sit inside its panels; all of them are the
    // form's, so the whole tree below it is searched.
    const auto hijos = componente->findChildren<QObject *>();
    for (QObject *hijo : hijos) {
        // The name is compared without regard to case and the first match decides: if it is not a
        // dataset, the search raises instead of going on to a later one.
        if (hijo->objectName().compare(pDataset->Name(), Qt::CaseInsensitive) != 0)
            continue;
        if (auto *dataset = qobject_cast<TDataSet *>(hijo))
            return dataset;
        throw EInvalidCast(QStringLiteral("Invalid class typecast: %1 is not a dataset").arg(hijo->objectName()));
    }
    // The component exists but holds no such dataset. The result is null here even though the
    // argument was not, so callers must check it.
    return nullptr;
}
