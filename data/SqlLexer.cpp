/*
 * Splits SQL text into tokens in one left-to-right pass. Each token runs from the scan position up
 * to an end chosen by its first character, so the token texts joined in order give back the input
 * exactly. parameterNames and unquote work on these tokens, so a marker or quote inside a comment
 * or literal is never taken for code.
 */
#include "data/SqlLexer.h"

#include <QSet>

namespace sqllex {
namespace {

// Letters and underscore may begin a word. Digits, $ and # may only continue one.
bool isWordStart(QChar c) {
    return c.isLetter() || c == u'_';
}
bool isWordChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_' || c == u'$' || c == u'#';
}

// Returns the index just past the closing quote; a doubled quote is an escaped quote and does not
// close the token. For 'it''s' starting at 0, the pair at 3–4 is skipped and the result is 7. An
// unclosed literal runs to the end of the text.
qsizetype endOfQuoted(const QString& s, qsizetype i, QChar quote) {
    ++i;
    while (i < s.size()) {
        if (s[i] == quote) {
            if (i + 1 < s.size() && s[i + 1] == quote) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return s.size();
}

} // namespace

bool Token::isWord(const char* word) const {
    return kind == Kind::Word && text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

std::vector<Token> tokenize(const QString& s) {
    std::vector<Token> tokens;
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        const QChar c = s[i];
        qsizetype end = i + 1;
        Kind kind = Kind::Symbol;
        if (c.isSpace()) {
            kind = Kind::Space;
            while (end < n && s[end].isSpace())
                ++end;
        } else if (c == u'-' && i + 1 < n && s[i + 1] == u'-') {
            kind = Kind::Comment;
            // A line comment stops before its newline, which then becomes a Space token. With no
            // newline, the comment takes the rest of the text.
            end = s.indexOf(u'\n', i);
            end = end < 0 ? n : end;
        } else if (c == u'/' && i + 1 < n && s[i + 1] == u'*') {
            kind = Kind::Comment;
            end = s.indexOf(QLatin1String("*/"), i + 2);
            end = end < 0 ? n : end + 2;
        } else if (c == u'\'') {
            kind = Kind::String;
            end = endOfQuoted(s, i, u'\'');
        } else if (c == u'"') {
            kind = Kind::QuotedIdent;
            end = endOfQuoted(s, i, u'"');
        } else if (c == u':' && i + 1 < n && isWordStart(s[i + 1]) &&
                   !(i > 0 && (s[i - 1] == u':' || isWordChar(s[i - 1])))) {
            // This branch is taken only when a word start follows the colon and the colon does not
            // follow another colon or a word character. So in "x::int" both colons stay Symbols,
            // in "a:b" the colon stays a Symbol, and "(:name" yields a parameter.
            kind = Kind::Parameter;
            end = i + 2;
            while (end < n && isWordChar(s[end]))
                ++end;
        } else if (isWordStart(c)) {
            kind = Kind::Word;
            while (end < n && isWordChar(s[end]))
                ++end;
        } else if (c.isDigit()) {
            // Digits and dots are taken together, so 3.14 is a single token. A sign in front is a
            // separate Symbol.
            kind = Kind::Number;
            while (end < n && (s[end].isDigit() || s[end] == u'.'))
                ++end;
        }
        // Any other character falls through with its end still at i + 1, which makes it a
        // one-character Symbol.
        tokens.push_back({kind, i, end - i, s.mid(i, end - i)});
        i = end;
    }
    return tokens;
}

QStringList parameterNames(const QString& text) {
    QStringList names;
    QSet<QString> seen; // case-folded: :Name and :NAME are one parameter
    for (const Token& t : tokenize(text)) {
        if (t.kind != Kind::Parameter)
            continue;
        // The colon is dropped. When a name repeats in another case, the spelling seen first is
        // the one kept.
        const QString name = t.text.mid(1);
        if (!seen.contains(name.toCaseFolded())) {
            seen.insert(name.toCaseFolded());
            names << name;
        }
    }
    return names;
}

QString unquote(const Token& token) {
    if (token.kind != Kind::String && token.kind != Kind::QuotedIdent)
        return token.text;
    // The first character is the quote. A token cut off at the end of the text has no closing
    // quote, so the chop depends on one being there. Doubled quotes inside become single, so
    // 'it''s' gives it's.
    const QChar quote = token.text.front();
    QString inner = token.text.mid(1);
    if (inner.endsWith(quote))
        inner.chop(1);
    return inner.replace(QString(2, quote), QString(quote));
}

} // namespace sqllex
