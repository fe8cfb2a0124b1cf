#pragma once
// The data-access layer in one include.
//
// Datasets (DataSet.h) hold their rows in memory as vectors of Variants and
// offer a cursor with states dsInactive, dsBrowse, dsEdit, dsInsert:
//
//   RQuery *qry = new RQuery(owner);            // the direct query
//   qry->SetDatabase(&db);                      // an RDatabase
//   qry->SQL() << "SELECT * FROM ORDERS" << "WHERE CUSTOMER = :CUSTOMER";
//   qry->ParamByName("CUSTOMER")->SetDataType(ftSmallint);
//   qry->ParamByName("CUSTOMER")->SetValue(Variant(1));
//   qry->Open();
//   for (qry->First(); !qry->Eof(); qry->Next())
//       use(qry->FieldByName("CUSTOMER")->AsInteger(), qry->FieldByName("NOTES")->AsString());
//   qry->Edit(); qry->FieldByName("NOTES")->SetAsString("..."); qry->Post(); // UPDATE by key
//
//   TClientDataSet cds;                          // in memory
//   cds.FieldDefs().Add("NOTES", ftString, 1024);
//   cds.CreateDataSet();
//   cds.AppendRecord({Variant("texto")});
//   cds.SetXMLData(xml);                          // DATAPACKET Version="2.0"
//   cds.Locate("cod_pais;cod_dpto", Variant::arrayOf({169, 5}));   // indexed
//   cds.Locate("nom_mpio", Variant("bo"), loCaseInsensitive | loPartialKey);
//   cds.SetFilter("cod_pais > 0 AND nom_mpio <> 'X'"); cds.SetFiltered(true);
//
//   RSqlProvider provider(&db);                  // rows out as data packets, in chunks
//   provider.SetCommandText("SELECT ..."); provider.Open();
//   while (!provider.Eof()) send(provider.GetDataPacket(500));
//
// Every error of the layer and of the database is an EDatabaseError; a
// database's own message is passed on as it stands.

#include "ClientDataSet.h"
#include "DataPacket.h"
#include "DataSet.h"
#include "Fields.h"
#include "Params.h"
#include "RDatabase.h"
#include "RQuery.h"
#include "SqlProvider.h"
