/*
 * Builds the criteria grid at run time, rereads it on each edit and checks it before the dialog
 * closes. Boxes, hints and fields share one index: position i in campos_, tipos_, pistas_ and each
 * row of edits_ is the same field. An edit in a box triggers a full reread through qbe_, which
 * refreshes the hints and the sentence below. Accepting repeats that reading and stops at the
 * first failure, and the caller then collects the typed texts row by row.
 */
#include "QbeVentana.h"

#include "TVSDBQbe.h"
#include "ui_QbeVentana.h"

#include "platform/core/Exceptions.h"
#include "platform/data/Fields.h"
#include "platform/ui/Application.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace platform;

namespace {

// Grid column 0 holds the row captions, so field i sits in column i + 1, and criteria row r in
// grid row 2 + r.
constexpr int kFilaEtiquetas = 0;
constexpr int kFilaTipos = 1;
constexpr int kPrimeraFilaCriterios = 2;

// The first matching test wins, and a type that matches none gets an empty hint. The date pattern
// comes from the caller, while the list separator comes from the global format settings.
QString pistaDeTipo(const TField &f, const QString &formatoFecha)
{
    const TFieldType t = f.DataType();
    if (isTextType(t))
        return QStringLiteral("Texto");
    // The list separator follows the field and the regional settings as
    // the criteria read them.
    const QString lista = QStringLiteral(" (lista con %1)").arg(SeparadorListaQbe(t, formatSettings()));
    if (isIntegerType(t))
        return QStringLiteral("Entero") + lista;
    if (isNumericType(t))
        return QStringLiteral("Número") + lista;
    if (t == ftDate || t == ftDateTime)
        return QStringLiteral("Fecha (%1)").arg(formatoFecha);
    if (t == ftTime)
        return QStringLiteral("Hora");
    if (t == ftBoolean)
        return QStringLiteral("Sí / No");
    return QString();
}

} // namespace

// qbe is kept by reference and the fields by pointer, so both must outlive the window; previos is
// only read here.
TFrmCriteriosQbe::TFrmCriteriosQbe(const TVSDBQbe &qbe, const QList<TField *> &campos,
                                   const QList<QMap<QString, QString>> &previos, bool ofrecerFiltro, const QString &formatoFecha,
                                   QWidget *parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TFrmCriteriosQbe>()), qbe_(qbe), campos_(campos)
{
    ui_->setupUi(this);
    setWindowTitle(Titulo());
    QGridLayout *grid = ui_->GrdCriterios;
    for (int i = 0; i < campos_.size(); ++i) {
        const TField *f = campos_[i];
        auto *lb = new QLabel(f->DisplayLabel(), ui_->PnlCriterios);
        lb->setObjectName(QStringLiteral("Lb") + f->FieldName());
        QFont negrita = lb->font();
        negrita.setBold(true);
        lb->setFont(negrita);
        auto *tipo = new QLabel(pistaDeTipo(*f, formatoFecha), ui_->PnlCriterios);
        tipo->setObjectName(QStringLiteral("Tipo") + f->FieldName());
        tipo->setEnabled(false);
        tipo->setWordWrap(true);
        grid->addWidget(lb, kFilaEtiquetas, i + 1);
        grid->addWidget(tipo, kFilaTipos, i + 1);
        grid->setColumnMinimumWidth(i + 1, 130);
        tipos_.push_back(tipo);
        pistas_ << tipo->text();
    }
    auto *campo = new QLabel(QStringLiteral("Campo:"), ui_->PnlCriterios);
    campo->setObjectName(QStringLiteral("LbFilaCampo"));
    grid->addWidget(campo, kFilaEtiquetas, 0);

    // With FilasO at 2, no earlier criteria give 3 rows and five earlier rows give 5, so the loop
    // that restores them never indexes past edits_.
    const int filas = std::max<int>(1 + FilasO, static_cast<int>(previos.size()));
    for (int r = 0; r < filas; ++r)
        agregarFila();
    // Each text set here fires textChanged and so actualizar(), which needs tipos_ and pistas_
    // already filled. A field absent from a saved row yields an empty text.
    for (int r = 0; r < previos.size(); ++r)
        for (int i = 0; i < campos_.size(); ++i)
            edits_[static_cast<size_t>(r)][static_cast<size_t>(i)]->setText(previos[r].value(campos_[i]->FieldName()));
    grid->setRowStretch(grid->rowCount(), 1);

    if (!ofrecerFiltro) {
        // Not offered at all: nothing in the window to tick by mistake.
        delete ui_->ChkFiltrar;
        // Filtrar() tests this pointer, so it must not be left pointing at the deleted box.
        ui_->ChkFiltrar = nullptr;
    }
    connectGuarded(ui_->BtnAceptar, &QPushButton::clicked, this, [this] { validarYAceptar(); });
    connect(ui_->BtnLimpiar, &QPushButton::clicked, this, [this] {
        for (auto &fila : edits_)
            for (QLineEdit *e : fila)
                e->clear();
    });
    connect(ui_->BtnCancelar, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui_->BtnOtraFila, &QPushButton::clicked, this, [this] {
        agregarFila();
        // Without fields the new row has no boxes, and front() would be invalid.
        if (!edits_.back().empty())
            edits_.back().front()->setFocus();
    });
    // Four fields give a width of 740; six would give 1040 and are held to 1000.
    resize(std::min(140 + 150 * static_cast<int>(campos_.size()), 1000), 400);
    // When no earlier text was restored no signal has fired, so the sentence must be filled in
    // explicitly.
    actualizar();
}

TFrmCriteriosQbe::~TFrmCriteriosQbe() = default;

QString TFrmCriteriosQbe::Titulo()
{
    return QStringLiteral("Consulta por Ejemplo");
}

// Appends one row at the bottom; its index is the number of rows so far, and row 0 gets its own
// caption and object names.
void TFrmCriteriosQbe::agregarFila()
{
    QGridLayout *grid = ui_->GrdCriterios;
    const int r = static_cast<int>(edits_.size());
    auto *cabeza = new QLabel(r == 0 ? QStringLiteral("Criterios:") : QStringLiteral("o:"), ui_->PnlCriterios);
    cabeza->setObjectName(r == 0 ? QStringLiteral("LbFilaCriterios") : QStringLiteral("LbFilaO%1").arg(r));
    grid->addWidget(cabeza, kPrimeraFilaCriterios + r, 0);
    std::vector<QLineEdit *> fila;
    for (int i = 0; i < campos_.size(); ++i) {
        auto *edt = new QLineEdit(ui_->PnlCriterios);
        const QString nombre = campos_[i]->FieldName();
        // For a field X, row 0 names its box "EdtX" and row 1 "EdtO1_X", which keeps the names
        // distinct between rows.
        edt->setObjectName(r == 0 ? QStringLiteral("Edt") + nombre : QStringLiteral("EdtO%1_").arg(r) + nombre);
        if (r == 0)
            cabeza->setBuddy(edt);
        connect(edt, &QLineEdit::textChanged, this, [this] { actualizar(); });
        grid->addWidget(edt, kPrimeraFilaCriterios + r, i + 1);
        fila.push_back(edt);
    }
    // The row is added only once it has a box for every field, because the readers index it by
    // field without checking its size.
    edits_.push_back(std::move(fila));
}

// A box holding only spaces counts as empty, but other texts are returned untrimmed, as typed. The
// result has the shape the constructor takes as previos.
QList<QMap<QString, QString>> TFrmCriteriosQbe::Filas() const
{
    QList<QMap<QString, QString>> out;
    for (const auto &fila : edits_) {
        QMap<QString, QString> criterios;
        for (int i = 0; i < campos_.size(); ++i)
            if (!fila[static_cast<size_t>(i)]->text().trimmed().isEmpty())
                criterios.insert(campos_[i]->FieldName(), fila[static_cast<size_t>(i)]->text());
        out << criterios;
    }
    // Empty rows between others keep their places for the next opening.
    while (!out.isEmpty() && out.back().isEmpty())
        out.removeLast();
    return out;
}

// Also false when the option was not offered, since the check box is then gone.
bool TFrmCriteriosQbe::Filtrar() const
{
    return ui_->ChkFiltrar && ui_->ChkFiltrar->isChecked();
}

// The words below the boxes follow every key: the condition as it will be
// applied, or why a criterion cannot be read yet.
void TFrmCriteriosQbe::actualizar()
{
    QList<QList<TCriterioQbe>> filas;
    std::vector<QString> avisos(static_cast<size_t>(campos_.size()));
    QString problema;
    for (const auto &fila : edits_) {
        QList<TCriterioQbe> leidas;
        for (int i = 0; i < campos_.size(); ++i) {
            try {
                TCriterioQbe c = qbe_.CriterioCampo(*campos_[i], fila[static_cast<size_t>(i)]->text());
                if (!c.Aviso().isEmpty())
                    avisos[static_cast<size_t>(i)] = c.Aviso();
                leidas << c;
            } catch (const EConvertError &e) {
                // Only the first failure is kept for display, but reading goes on so that the
                // notices of the remaining boxes are still gathered.
                if (problema.isEmpty())
                    problema = e.message();
            }
        }
        filas << leidas;
    }
    for (size_t i = 0; i < tipos_.size(); ++i) {
        // A notice takes the hint's place and is shown enabled to stand out; once it no longer
        // applies, the hint returns from pistas_, greyed.
        tipos_[i]->setText(avisos[i].isEmpty() ? pistas_[static_cast<int>(i)] : avisos[i]);
        tipos_[i]->setEnabled(!avisos[i].isEmpty());
    }
    if (!problema.isEmpty()) {
        ui_->LbCondicion->setText(problema);
        // A criterion that failed is missing from filas, so describing the rows now would give an
        // incomplete condition.
        return;
    }
    const QString palabras = DescribirFilasQbe(filas);
    ui_->LbCondicion->setText(palabras.isEmpty() ? QStringLiteral("Sin criterios: se traerán todos los registros.")
                                                 : QStringLiteral("Se buscará: ") + palabras + u'.');
}

// Reads the boxes row by row, left to right, only for the exceptions they may raise; the criteria
// themselves are discarded.
void TFrmCriteriosQbe::validarYAceptar()
{
    for (const auto &fila : edits_) {
        for (int i = 0; i < campos_.size(); ++i) {
            QLineEdit *edt = fila[static_cast<size_t>(i)];
            try {
                qbe_.CriterioCampo(*campos_[i], edt->text());
            } catch (const EConvertError &e) {
                edt->setFocus();
                const auto *donde = dynamic_cast<const ECriterioQbe *>(&e);
                // A conversion error of another class carries no position and is treated like -1,
                // the whole criterion.
                const int pos = donde ? donde->Posicion() : -1;
                // In a text of 10 characters, position 4 selects the last 6, position 10 puts the
                // cursor at the end, and -1 selects everything.
                if (pos >= 0 && pos < edt->text().size())
                    edt->setSelection(pos, static_cast<int>(edt->text().size()) - pos);
                else if (pos >= 0)
                    edt->setCursorPosition(static_cast<int>(edt->text().size()));
                else
                    edt->selectAll();
                Application().MessageBox(e.message(), Titulo(), MB_OK | MB_ICONERROR);
                return;
            }
        }
    }
    // Reached only when every box could be read; blank ones give an empty criterion and pass.
    accept();
}
