/*
 * Translates one Oracle statement for the PostgreSQL server. The text is tokenized once. When its
 * code tokens begin with create or drop database link, the statement becomes a call to a
 * tulmina_link function, with the name, user and password bound as values. Any other statement is
 * rebuilt from the full token stream, so comments and spacing stay as written, while table@link,
 * sysdate and aliasless FROM subqueries are rewritten.
 */
#include "data/OracleDialect.h"

#include "data/DbError.h"
#include "data/SqlLexer.h"

#include <QSet>

namespace oracle {
namespace {

using sqllex::Kind;
using sqllex::Token;

// Keeps only tokens for which isCode holds, so the link statement parsers can index statement
// words directly.
std::vector<Token> codeTokens(const std::vector<Token>& tokens) {
    std::vector<Token> code;
    for (const Token& t : tokens)
        if (t.isCode())
            code.push_back(t);
    return code;
}

// Matches the leading words of a statement, "public" allowed after the first.
bool startsWith(const std::vector<Token>& code, std::initializer_list<const char*> words,
                size_t* next) {
    // Example: with words create, database, link, "create public database link x" matches and sets
    // next to 4, at x. "public create ..." fails, because public is skipped only after the first
    // word.
    size_t i = 0;
    bool first = true;
    for (const char* w : words) {
        if (!first && i < code.size() && code[i].isWord("public"))
            ++i;
        if (i >= code.size() || !code[i].isWord(w))
            return false;
        ++i;
        first = false;
    }
    *next = i;
    return true;
}

bool isName(const Token& t) {
    return t.kind == Kind::Word || t.kind == Kind::QuotedIdent;
}

QString nameOf(const Token& t) {
    return t.kind == Kind::Word ? t.text : sqllex::unquote(t);
}

const QString LinkName = QStringLiteral("tulmina_link_name");
const QString LinkUser = QStringLiteral("tulmina_link_user");
const QString LinkPassword = QStringLiteral("tulmina_link_password");

Translation createLink(const std::vector<Token>& code, size_t i) {
    // The steps run in order, and any miss leaves its flag false or its pointer null. Because the
    // check below then throws, it does not matter that word advances i even when it fails.
    auto word = [&](const char* w) { return i < code.size() && code[i++].isWord(w); };
    auto name = [&]() -> const Token* {
        return i < code.size() && isName(code[i]) ? &code[i++] : nullptr;
    };
    const Token* link = name();
    const bool connectTo = word("connect") && word("to");
    const Token* user = name();
    const bool identifiedBy = word("identified") && word("by");
    const Token* password = name();
    // The alias must be a string literal, and i is left on it so the check below can demand that
    // it is the last code token. Example: "create database link a connect to u identified by p
    // using 'x'" leaves i at 11 of 12 tokens.
    const bool usingAlias = word("using") && i < code.size() && code[i].kind == Kind::String;
    if (!link || !connectTo || !user || !identifiedBy || !password || !usingAlias ||
        i + 1 != code.size())
        throw DbError(QStringLiteral("Команда создания связи с базой данных записана неверно"),
                      QStringLiteral("42601"));
    // The link goes where the server's fixed link goes: the alias is the
    // server's to decide, not a workstation's.
    Translation t;
    t.secret = sqllex::unquote(*password);
    t.link = LinkAction::Create;
    // The link name is kept in lower case, while the bound value keeps the name as written.
    t.linkName = nameOf(*link).toLower();
    t.sql = QStringLiteral("select tulmina_link.create_link(:%1, :%2, :%3)")
                .arg(LinkName, LinkUser, LinkPassword);
    t.values = {{LinkName, nameOf(*link)}, {LinkUser, nameOf(*user)}, {LinkPassword, t.secret}};
    return t;
}

Translation dropLink(const std::vector<Token>& code, size_t i) {
    // The link name must be a word or quoted name, and it must be the statement's last code token.
    if (i + 1 != code.size() || !isName(code[i]))
        throw DbError(QStringLiteral("Команда удаления связи с базой данных записана неверно"),
                      QStringLiteral("42601"));
    Translation t;
    t.link = LinkAction::Drop;
    t.linkName = nameOf(code[i]).toLower();
    t.sql = QStringLiteral("select tulmina_link.drop_link(:%1)").arg(LinkName);
    t.values = {{LinkName, nameOf(code[i])}};
    return t;
}

// Words that may directly follow a subquery with no alias: each begins a new clause, a join or a
// set operation.
const QSet<QString>& clauseWords() {
    static const QSet<QString> words{"where",  "order",   "group",   "having", "union", "intersect",
                                     "except", "minus",   "connect", "start",  "limit", "fetch",
                                     "offset", "join",    "inner",   "left",   "right", "full",
                                     "cross",  "natural", "for"};
    return words;
}

// Index of the next code token after position k, or -1.
qsizetype nextCode(const std::vector<Token>& tokens, size_t k) {
    for (size_t j = k + 1; j < tokens.size(); ++j)
        if (tokens[j].isCode())
            return qsizetype(j);
    return -1;
}

qsizetype prevCode(const std::vector<Token>& tokens, size_t k) {
    // Counts j down from k-1 to 0, and the test before decrementing avoids wrapping when k is 0.
    for (size_t j = k; j-- > 0;)
        if (tokens[j].isCode())
            return qsizetype(j);
    return -1;
}

// True when the statement ends after the parenthesis, or when a clause word or any symbol follows
// it. Any other word, for example an alias or "as", means an alias is already there. Example:
// "from (select 1) where" needs one, and "from (select 1) s" does not.
bool needsAlias(const std::vector<Token>& tokens, size_t closing) {
    const qsizetype n = nextCode(tokens, closing);
    if (n < 0)
        return true;
    const Token& t = tokens[size_t(n)];
    if (t.kind == Kind::Word)
        return clauseWords().contains(t.text.toLower());
    return t.kind == Kind::Symbol;
}

// Whether tokens k, k+1, k+2 read table@link.
bool readsLink(const std::vector<Token>& tokens, size_t k) {
    return tokens[k].kind == Kind::Word && k + 2 < tokens.size() && tokens[k + 1].text == "@" &&
           tokens[k + 2].kind == Kind::Word;
}

// Whether a table@link of the statement reads through a link of an operator's.
bool readsThroughUserLink(const std::vector<Token>& tokens) {
    for (size_t k = 0; k < tokens.size(); ++k)
        if (readsLink(tokens, k) && !isFixedLink(tokens[k + 2].text))
            return true;
    return false;
}

// A value the translation binds itself, under a marker of its own.
QString boundValue(Translation& t, const QString& kind, const QVariant& value) {
    // Names are numbered by the total count of bound values, so they stay unique across kinds.
    // Example: with two values bound, kind "link" yields ":tulmina_link_3".
    const QString name = QStringLiteral("tulmina_%1_%2").arg(kind).arg(t.values.size() + 1);
    t.values.emplace_back(name, value);
    return u':' + name;
}

Translation rewriteQuery(const std::vector<Token>& tokens) {
    Translation t;
    // A statement that reads through an operator's link names that operator:
    // the link and every literal of it travel bound, so that no statement text
    // another session may see carries a login.
    const bool namesOperator = readsThroughUserLink(tokens);
    // An entry is pushed for every "(", so each ")" pops the entry that belongs to it, whether or
    // not it is a subquery.
    std::vector<bool> subqueryInFrom; // one entry per open parenthesis
    int aliases = 0;
    for (size_t k = 0; k < tokens.size(); ++k) {
        const Token& tok = tokens[k];
        // The fixed link's tables stand in the schema of its name; an
        // operator's link offers its tables as functions of the link's name.
        if (readsLink(tokens, k)) {
            const QString& link = tokens[k + 2].text;
            // Example: "a@KNA" becomes "kna.a", and "a@ops" becomes
            // "tulmina_link.a(:tulmina_link_1)".
            t.sql += isFixedLink(link) ? link.toLower() + u'.' + tok.text.toLower()
                                       : QStringLiteral("tulmina_link.%1(%2)")
                                             .arg(tok.text.toLower(),
                                                  boundValue(t, QStringLiteral("link"), link));
            // Skips the "@" and the link name, which are now written.
            k += 2;
            continue;
        }
        if (namesOperator && tok.kind == Kind::String) {
            t.sql += boundValue(t, QStringLiteral("literal"), sqllex::unquote(tok));
            continue;
        }
        if (tok.isWord("sysdate")) {
            // A sysdate preceded by "." is part of a qualified name and is left as written.
            const qsizetype p = prevCode(tokens, k);
            if (p < 0 || tokens[size_t(p)].text != ".") {
                t.sql += QLatin1String("localtimestamp(0)");
                continue;
            }
        }
        if (tok.kind == Kind::Symbol && tok.text == "(") {
            const qsizetype p = prevCode(tokens, k);
            const qsizetype n = nextCode(tokens, k);
            subqueryInFrom.push_back(
                p >= 0 && n >= 0 &&
                (tokens[size_t(p)].isWord("from") || tokens[size_t(p)].isWord("join")) &&
                tokens[size_t(n)].isWord("select"));
        } else if (tok.kind == Kind::Symbol && tok.text == ")" && !subqueryInFrom.empty()) {
            const bool inFrom = subqueryInFrom.back();
            subqueryInFrom.pop_back();
            if (inFrom && needsAlias(tokens, k)) {
                // Aliases are numbered from 1 in the order their subqueries close.
                t.sql += QStringLiteral(") subquery_%1").arg(++aliases);
                continue;
            }
        }
        t.sql += tok.text;
    }
    return t;
}

} // namespace

bool isFixedLink(const QString& name) {
    // Spaces around the name and letter case are ignored.
    return name.trimmed().compare(QLatin1String("kna"), Qt::CaseInsensitive) == 0;
}

Translation translate(const QString& oracleSql) {
    // The query rewrite receives every token so that non-code text is copied verbatim; the link
    // parsers receive only code tokens.
    const std::vector<Token> tokens = sqllex::tokenize(oracleSql);
    const std::vector<Token> code = codeTokens(tokens);
    size_t next = 0;
    if (startsWith(code, {"create", "database", "link"}, &next))
        return createLink(code, next);
    if (startsWith(code, {"drop", "database", "link"}, &next))
        return dropLink(code, next);
    return rewriteQuery(tokens);
}

} // namespace oracle
