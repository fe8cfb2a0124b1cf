#pragma once
// Qt's texts as operators in Colombia read them. Qt's Spanish catalog words
// files the way Spain does ("fichero") and leaves parts of the print dialog
// in English ("Pages", "Double Sided Printing", "Long side binding"); this
// small catalog, built into the program, mends those texts and is consulted
// before Qt's own.

namespace vgnhost {

// Installs the catalog into the application object, once per process, after
// Qt's Spanish (so that it is asked first). False when it could not be read.
bool LoadColombianSpanish();

} // namespace vgnhost
