#include "TVSDBQbe.h"

#include "platform/core/Exceptions.h"
#include "platform/core/Formatting.h"
#include "platform/data/SqlLexer.h"
#include "platform/ui/Application.h"

#include "QbeVentana.h"

#include <QRegularExpression>

#include <vector>

using namespace platform;

namespace {

// ---------------------------------------------------------------------------
// Reading statements: only what lies outside texts, quoted names, comments and
// parentheses counts, so a WHERE inside a sub-select or a name is not taken
// for the statement's own.

struct Palabra {
    int inicio;
    int fin;
    QString texto; // upper case
};

// Words at parenthesis depth 0, in order.
std::vector<Palabra> palabrasNivelCero(const QString &sql)
{
    std::vector<Palabra> out;
    int depth = 0;
    sql::LexOptions opciones;
    opciones.hashInWords = true;
    sql::Lexer lexer(sql, opciones);
    sql::Token t;
    qsizetype finPunto = -1; // just past a '.', where a qualified name's part begins
    while (lexer.next(t)) {
        if (t.isSymbol(u"(")) {
            ++depth;
        } else if (t.isSymbol(u")")) {
            // An unmatched ")" is ignored; a negative depth would hide the words after it.
            if (depth > 0)
                --depth;
        } else if (t.kind == sql::TokenKind::Word) {
            // A qualified name's parts (T.WHERE) are names, not keywords.
            if (depth == 0 && t.pos != finPunto)
                out.push_back({static_cast<int>(t.pos), static_cast<int>(t.end()), t.text.toString().toUpper()});
        }
        // Only a word that touches the dot counts as part of a qualified name; any other token
        // clears the mark.
        finPunto = t.isSymbol(u".") ? t.end() : -1;
    }
    return out;
}

struct PartesSentencia {
    int where = -1;    // start of the statement's own WHERE
    int finWhere = -1; // where the condition region ends (a later clause, or the end)
    bool compuesta = false;
};

PartesSentencia partesDe(const QString &sql)
{
    static const QStringList cierres = {QStringLiteral("GROUP"), QStringLiteral("HAVING"), QStringLiteral("ORDER"),
                                        QStringLiteral("LIMIT"), QStringLiteral("OFFSET"), QStringLiteral("FETCH"),
                                        QStringLiteral("FOR"),   QStringLiteral("WINDOW")};
    static const QStringList uniones = {QStringLiteral("UNION"), QStringLiteral("EXCEPT"), QStringLiteral("INTERSECT"),
                                        QStringLiteral("MINUS")};
    PartesSentencia p;
    p.finWhere = static_cast<int>(sql.size());
    bool fromVisto = false;
    for (const Palabra &w : palabrasNivelCero(sql)) {
        if (uniones.contains(w.texto)) {
            p.compuesta = true;
            return p;
        }
        if (w.texto == QLatin1String("FROM"))
            fromVisto = true;
        else if (w.texto == QLatin1String("WHERE") && p.where < 0)
            p.where = w.inicio;
        else if (fromVisto && cierres.contains(w.texto) && p.finWhere == static_cast<int>(sql.size()))
            p.finWhere = w.inicio;
    }
    if (p.where > p.finWhere) // a WHERE after ORDER BY is not one we can extend
        p.where = -1;
    return p;
}

// AND binds tighter than OR, so a condition with an OR at depth 0 needs parentheses before more
// conditions are joined to it. An OR already inside parentheses does no harm.
bool tieneOrNivelCero(const QString &condicion)
{
    for (const Palabra &w : palabrasNivelCero(condicion))
        if (w.texto == QLatin1String("OR"))
            return true;
    return false;
}

// A final semicolon has to go, because clauses are appended to the statement or it is wrapped in a
// sub-select.
QString quitarFinal(QString s)
{
    while (!s.isEmpty() && (s.back().isSpace() || s.back() == u';'))
        s.chop(1);
    return s;
}

bool esAuditoria(const QString &name)
{
    const QString u = name.toUpper();
    return u == QLatin1String("ACT_USUA") || u == QLatin1String("ACT_HORA") || u == QLatin1String("ACT_ESTA");
}

} // namespace

// A client-side filter made from criteria, kept on the dataset's filter
// event ahead of whatever handler the dataset had. A record passes when
// every criterion of one row holds for it.
struct TVSDBQbe::Filtro {
    QPointer<TDataSet> dataset;
    TFilterRecordEvent anterior;
    bool filtradoAntes = false;
    // The outer entries are alternatives; the pairs within one must all hold. A field destroyed in
    // the meantime turns null and its test is skipped.
    std::vector<std::vector<std::pair<QPointer<TField>, TCriterioQbe>>> filas;
};

TVSDBQbe::TVSDBQbe(QWidget *parent) : QPushButton(parent)
{
    setObjectName(QStringLiteral("VSDBQbe"));
    setText(QStringLiteral("Query"));
    setToolTip(QStringLiteral("Query By Example"));
    connectGuarded(this, &QPushButton::clicked, this, [this] { Click(); });
}

TVSDBQbe::~TVSDBQbe()
{
    quitarFiltro();
}

void TVSDBQbe::SetDataset(TDataSet *dataset, TComandoDataset comando)
{
    quitarFiltro();
    dataset_ = dataset;
    comando_ = std::move(comando);
    // Without a dataset or a reader the base is empty, and ComponerSentencia will throw.
    // recordados_ is left alone, so coming back to the same statement finds its criteria again.
    base_ = dataset && comando_.Leer ? comando_.Leer() : QString();
    ultima_.clear();
}

void TVSDBQbe::Inicializar(bool pBoAuditoria)
{
    auditoria_ = pBoAuditoria;
    filas_.clear();
    quitarFiltro();
}

TDialectoQbe TVSDBQbe::Dialecto() const
{
    if (dialecto_)
        return *dialecto_;
    return comando_.Dialecto ? comando_.Dialecto() : TDialectoQbe::Comun;
}

FormatSettings TVSDBQbe::formatoEntrada() const
{
    FormatSettings fs = formatSettings();
    const QString formato = formatoFecha_.trimmed();
    if (!formato.isEmpty()) {
        fs.ShortDateFormat = formato;
        // The first character that is not a letter becomes the separator: "dd/mm/yyyy" gives "/".
        // A picture of letters only keeps the regional one. The changes stay in this local copy.
        for (const QChar c : formato)
            if (!c.isLetter()) {
                fs.DateSeparator = c;
                break;
            }
    }
    return fs;
}

// Both ways of searching use the criterion read here: Sql() feeds the statement and Evaluar() the
// client-side filter, so one reading of the text serves both.
TCriterioQbe TVSDBQbe::CriterioCampo(const TField &field, const QString &criterio) const
{
    TCampoQbe campo;
    campo.Nombre = field.FieldName();
    campo.Etiqueta = field.DisplayLabel();
    campo.Tipo = field.DataType();
    if (const auto *logico = dynamic_cast<const TBooleanField *>(&field))
        campo.ValoresLogicos = logico->DisplayValues();
    TOpcionesQbe opciones;
    opciones.Formato = formatoEntrada();
    opciones.Mayusculas = sqlUpperCase_;
    opciones.Dialecto = Dialecto();
    return TCriterioQbe::Leer(campo, criterio, opciones);
}

QString TVSDBQbe::CondicionCampo(const TField &field, const QString &criterio) const
{
    return CriterioCampo(field, criterio).Sql();
}

QString TVSDBQbe::ComponerSentencia(const QStringList &condiciones, const QString &cola) const
{
    QString sql = quitarFinal(base_);
    if (sql.trimmed().isEmpty())
        throw EDatabaseError(QStringLiteral("El botón de consulta no tiene una sentencia sobre la cual consultar."));
    PartesSentencia p = partesDe(sql);
    if (p.compuesta) {
        sql = QStringLiteral("SELECT * FROM (") + sql + QStringLiteral(") QBE");
        p = PartesSentencia{-1, static_cast<int>(sql.size()), false};
    }

    QStringList conds;
    QString cabeza;
    const QString resto = sql.mid(p.finWhere).trimmed();
    if (p.where >= 0) {
        cabeza = sql.left(p.where);
        const QString propia = sql.mid(p.where + 5, p.finWhere - p.where - 5).trimmed();
        if (!propia.isEmpty())
            conds << (tieneOrNivelCero(propia) ? u'(' + propia + u')' : propia);
    } else {
        cabeza = sql.left(p.finWhere);
    }
    while (!cabeza.isEmpty() && cabeza.back().isSpace())
        cabeza.chop(1);

    const QString empresa = codEmpresa_.trimmed();
    if (!empresa.isEmpty()) {
        static const QRegularExpression entero(QStringLiteral("^[+-]?[0-9]{1,10}$"));
        int64_t code = 0;
        if (!entero.match(empresa).hasMatch() || !TryStrToInt64(empresa, code))
            throw EConvertError(QStringLiteral("El código de empresa '%1' no es un número válido.").arg(empresa));
        conds << IdentificadorQbe(campoEmpresa_, Dialecto()) + QStringLiteral(" = ") + QString::number(code);
    }
    for (const QString &c : condiciones)
        if (!c.trimmed().isEmpty())
            conds << c.trimmed();

    QString where = conds.join(QStringLiteral(" AND "));
    QString t = cola.trimmed();
    if (!t.isEmpty()) {
        QString conector = QStringLiteral("AND");
        static const QRegularExpression inicio(QStringLiteral("^(WHERE|AND|OR)\\b\\s*"),
                                               QRegularExpression::CaseInsensitiveOption);
        const auto m = inicio.match(t);
        if (m.hasMatch()) {
            if (m.captured(1).toUpper() == QLatin1String("OR"))
                conector = QStringLiteral("OR");
            t = t.mid(m.capturedLength()).trimmed();
        }
        if (!t.isEmpty())
            where = where.isEmpty() ? t : where + u' ' + conector + u' ' + t;
    }

    QString out = cabeza;
    if (!where.isEmpty())
        out += (p.where >= 0 ? sql.mid(cabeza.size(), p.where - cabeza.size()) : QStringLiteral(" ")) + QStringLiteral("WHERE ")
               + where;
    if (!resto.isEmpty())
        out += u' ' + resto;
    return out;
}

void TVSDBQbe::abrir(const QString &sentencia)
{
    if (!dataset_ || !comando_.Escribir)
        throw EDatabaseError(QStringLiteral("El botón de consulta no tiene un conjunto de datos asignado."));
    // A filter left on would go on rejecting rows of the new result.
    quitarFiltro();
    // Recorded before the run, so UltimaSentencia names the attempted statement even when Open
    // throws.
    ultima_ = sentencia;
    // An open dataset that already holds this text is not read again, unless Refrescar asks for
    // it.
    if (!refrescar_ && dataset_->Active() && comando_.Leer && comando_.Leer() == sentencia)
        return;
    dataset_->Close();
    comando_.Escribir(sentencia);
    dataset_->Open();
}

void TVSDBQbe::Vquery(const QString &pStCola)
{
    if (!dataset_)
        throw EDatabaseError(QStringLiteral("El botón de consulta no tiene un conjunto de datos asignado."));
    abrir(ComponerSentencia({}, pStCola));
}

QList<TField *> TVSDBQbe::CamposConsulta() const
{
    QList<TField *> out;
    if (!dataset_)
        return out;
    for (TField *f : dataset_->Fields()) {
        // Calculated and lookup fields have no column of their own in the statement to put a
        // condition on, so only data fields pass.
        if (f->FieldKind() != fkData || !f->Visible() || f->DataType() == ftBlob || f->DataType() == ftUnknown)
            continue;
        if (!auditoria_ && esAuditoria(f->FieldName()))
            continue;
        out << f;
    }
    return out;
}

void TVSDBQbe::AplicarCriterios(const QMap<QString, QString> &criterios, bool filtrar)
{
    AplicarCriterios(QList<QMap<QString, QString>>{criterios}, filtrar);
}

void TVSDBQbe::AplicarCriterios(const QList<QMap<QString, QString>> &filas, bool filtrar)
{
    if (!dataset_)
        throw EDatabaseError(QStringLiteral("El botón de consulta no tiene un conjunto de datos asignado."));
    // Every criterion is checked before anything changes.
    std::vector<std::vector<std::pair<TField *, TCriterioQbe>>> leidas;
    for (const QMap<QString, QString> &fila : filas) {
        std::vector<std::pair<TField *, TCriterioQbe>> criterios;
        for (auto it = fila.begin(); it != fila.end(); ++it) {
            TField *f = dataset_->FindField(it.key());
            if (!f)
                throw EDatabaseError(QStringLiteral("El campo %1 no existe en la consulta.").arg(it.key()));
            TCriterioQbe c = CriterioCampo(*f, it.value());
            if (!c.Vacio())
                criterios.emplace_back(f, std::move(c));
        }
        // A row with no criteria left is dropped; in the filter it would accept all records and
        // cancel the other rows.
        if (!criterios.empty())
            leidas.push_back(std::move(criterios));
    }
    // Rows are kept as typed, blank ones included, and only once all criteria have been read
    // without error.
    filas_ = filas;
    // Kept before the run, so that a search the server refuses can be
    // mended in the window instead of typed again.
    recordados_.insert(base_, filas);

    // A filter request that is not permitted, or that meets a closed dataset, becomes a new query
    // below.
    if (filtrar && permiteFiltro_ && dataset_->Active()) {
        // Must run before the handler is saved; otherwise anterior would hold the previous
        // search's filter instead of the dataset's own handler.
        quitarFiltro();
        auto filtro = std::make_shared<Filtro>();
        filtro->dataset = dataset_;
        filtro->anterior = dataset_->OnFilterRecord;
        filtro->filtradoAntes = dataset_->Filtered();
        for (auto &fila : leidas) {
            std::vector<std::pair<QPointer<TField>, TCriterioQbe>> pruebas;
            for (auto &[f, c] : fila)
                pruebas.emplace_back(f, c);
            filtro->filas.push_back(std::move(pruebas));
        }
        // filtro_ is the lasting owner. Once quitarFiltro releases it, a copy of this handler
        // still held somewhere leaves accept untouched.
        std::weak_ptr<Filtro> weak = filtro;
        dataset_->OnFilterRecord = [weak](TDataSet *ds, bool &accept) {
            auto fl = weak.lock();
            if (!fl)
                return;
            // A rejection by the earlier handler is final; the criteria can only narrow further.
            if (fl->anterior) {
                fl->anterior(ds, accept);
                if (!accept)
                    return;
            }
            if (fl->filas.empty())
                return;
            // One complete row is enough. With rows {A=1, B=2} and {C=3}, a record with A=1, B=5,
            // C=3 fails the first at B and passes by the second. Any result other than Verdadero
            // fails a criterion.
            for (const auto &fila : fl->filas) {
                bool todas = true;
                for (const auto &[field, c] : fila)
                    if (field && c.Evaluar(field->Value()) != TLogicoQbe::Verdadero) {
                        todas = false;
                        break;
                    }
                if (todas)
                    return;
            }
            accept = false;
        };
        filtro_ = filtro;
        // Setting the flag again makes the dataset evaluate the new handler.
        dataset_->SetFiltered(false);
        dataset_->SetFiltered(true);
        dataset_->First();
        return;
    }

    QList<QStringList> condiciones;
    for (const auto &fila : leidas) {
        QStringList conds;
        for (const auto &[f, c] : fila)
            conds << c.Sql();
        condiciones << conds;
    }
    // With no criteria left the list stays empty, and the base statement runs with just the
    // company condition, if one is set.
    const QString donde = UnirFilasQbe(condiciones);
    abrir(ComponerSentencia(donde.isEmpty() ? QStringList() : QStringList{donde}));
}

void TVSDBQbe::quitarFiltro()
{
    if (!filtro_)
        return;
    // The member is emptied before the dataset is touched, so a call that returns here while the
    // dataset reacts finds nothing to undo.
    auto filtro = std::move(filtro_);
    filtro_.reset();
    if (TDataSet *ds = filtro->dataset) {
        ds->OnFilterRecord = filtro->anterior;
        // On an open dataset the flag goes off and, if it was on before the search, on again, so
        // that the restored handler judges the rows anew. On a closed one only the flag is put
        // back.
        if (ds->Active()) {
            ds->SetFiltered(false);
            if (filtro->filtradoAntes)
                ds->SetFiltered(true);
        } else {
            ds->SetFiltered(filtro->filtradoAntes);
        }
    }
}

void TVSDBQbe::Click()
{
    if (OnClick)
        OnClick(this);
    if (!dataset_)
        throw EDatabaseError(QStringLiteral("El botón de consulta no tiene un conjunto de datos asignado."));
    // A dataset that never opened has no fields yet: its layout comes first.
    if (dataset_->FieldCount() == 0 && !dataset_->Active())
        Vquery(QStringLiteral("1=0"));
    const QList<TField *> campos = CamposConsulta();
    if (campos.isEmpty()) {
        Application().MessageBox(QStringLiteral("La consulta no tiene campos sobre los cuales buscar."),
                                 TFrmCriteriosQbe::Titulo(), MB_OK | MB_ICONINFORMATION);
        return;
    }
    TFrmCriteriosQbe ventana(*this, campos, conservarCriterios_ ? CriteriosRecordados() : QList<QMap<QString, QString>>(),
                             permiteFiltro_ && dataset_->Active() && !dataset_->IsEmpty(), formatoEntrada().ShortDateFormat);
    if (Application().ShowModal(ventana) != QDialog::Accepted)
        return;
    if (!dataset_)
        return;
    AplicarCriterios(ventana.Filas(), ventana.Filtrar());
}
