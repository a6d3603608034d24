/*
 * Turns layout text into a tree of LayoutObject by recursive descent, one line at a time. NextLine
 * loads a line into the cursor `rest_`, and the reading methods each consume from its front, so
 * they work only within the current line. ParseObject reads an object's header, then its
 * properties and nested objects until the matching 'end', calling itself for each nested object.
 * The first mismatch throws ELayoutError with the current line, and no partial tree is returned.
 */
#include "LayoutParser.h"

#include <cctype>
#include <charconv>

ELayoutError::ELayoutError(const LayoutPlace &place, const std::string &message)
    : std::runtime_error(place.file + ":" + std::to_string(place.line) + ": " + message) {}

namespace {

// The cast matters: the character functions are undefined for negative values, which a plain char
// holding a UTF-8 byte may have.
bool IsNameStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Reads one line at a time; the position within the current line is `rest`.
class Parser {
public:
    // Keeps only a view of the text and a reference to the file name, so both must outlive the
    // parser. The resulting tree holds copies and depends on neither.
    Parser(std::string_view text, const std::string &file) : text_(text), file_(file) {}

    // Accepts exactly one root object; only blank lines may follow its 'end'.
    LayoutObject Parse() {
        if (!NextLine())
            Fail("the layout is empty");
        LayoutObject root = ParseObject();
        if (NextLine())
            Fail("text after the end of the form");
        return root;
    }

private:
    [[noreturn]] void Fail(const std::string &message) const {
        throw ELayoutError(Here(), message);
    }

    LayoutPlace Here() const { return {file_, line_}; }

    // Moves to the next line that is not blank; false at the end of the text.
    bool NextLine() {
        // Blank lines are counted too, so `line_` stays the true line number, starting at 1. When
        // the last line has no newline, `offset_` ends one past the text's size, which this test
        // also takes as the end.
        while (offset_ < text_.size()) {
            const auto end = text_.find('\n', offset_);
            const auto stop = end == std::string_view::npos ? text_.size() : end;
            rest_ = text_.substr(offset_, stop - offset_);
            offset_ = stop + 1;
            ++line_;
            // Drops the carriage return of a CRLF line end, which EndOfLine would otherwise report
            // as unexpected text.
            if (!rest_.empty() && rest_.back() == '\r')
                rest_.remove_suffix(1);
            SkipSpaces();
            if (!rest_.empty())
                return true;
        }
        return false;
    }

    void SkipSpaces() {
        while (!rest_.empty() && (rest_.front() == ' ' || rest_.front() == '\t'))
            rest_.remove_prefix(1);
    }

    // Consumes `c` if it comes next after any spaces; otherwise only the spaces are gone, so the
    // caller can try something else.
    bool Accept(char c) {
        SkipSpaces();
        if (rest_.empty() || rest_.front() != c)
            return false;
        rest_.remove_prefix(1);
        return true;
    }

    void Expect(char c) {
        if (!Accept(c))
            Fail(std::string("expected '") + c + "'");
    }

    // `what` is used only in the error message. Stops at the first character that cannot belong to
    // a name and leaves it for the caller, as with the '.' in Font.Height.
    std::string Name(const char *what) {
        SkipSpaces();
        if (rest_.empty() || !IsNameStart(rest_.front()))
            Fail(std::string("expected ") + what);
        std::size_t n = 1;
        while (n < rest_.size() && IsNameChar(rest_[n]))
            ++n;
        std::string name(rest_.substr(0, n));
        rest_.remove_prefix(n);
        return name;
    }

    void EndOfLine() {
        SkipSpaces();
        if (!rest_.empty())
            Fail("unexpected text '" + std::string(rest_) + "'");
    }

    // Expects the cursor at the start of an object's header line, and returns with the matching
    // 'end' line fully read.
    LayoutObject ParseObject() {
        if (Name("'object'") != "object")
            Fail("expected 'object'");
        LayoutObject object;
        object.place = Here();
        object.name = Name("an object name");
        Expect(':');
        object.className = Name("a class name");
        EndOfLine();
        for (;;) {
            if (!NextLine())
                Fail("missing 'end' of object '" + object.name + "'");
            // Kept so that a nested header can be read again from its first word: the recursive
            // call expects to find 'object' itself.
            std::string_view saved = rest_;
            const std::string word = Name("a property, 'object' or 'end'");
            if (word == "end") {
                EndOfLine();
                return object;
            }
            if (word == "object") {
                rest_ = saved;
                object.children.push_back(ParseObject());
                continue;
            }
            LayoutProperty property;
            property.place = Here();
            property.name = word;
            // Joins a dotted name into a single string without the spaces around the dots, so
            // "Font . Height" is stored as "Font.Height".
            while (Accept('.')) {
                property.name += '.';
                property.name += Name("a property name");
            }
            Expect('=');
            property.value = ParseValue();
            EndOfLine();
            object.properties.push_back(std::move(property));
        }
    }

    // The first character decides the kind: a quote, a bracket, a minus sign or digit, and
    // otherwise an identifier. A value must end on the line it starts on.
    LayoutValue ParseValue() {
        SkipSpaces();
        LayoutValue value;
        if (rest_.empty())
            Fail("missing value");
        const char c = rest_.front();
        if (c == '\'') {
            value.kind = LayoutValue::Kind::String;
            value.text = QuotedString();
        } else if (c == '[') {
            value.kind = LayoutValue::Kind::Set;
            rest_.remove_prefix(1);
            // An empty set is handled first, because after this each element needs a name; "[a,]"
            // therefore fails at the bracket.
            if (!Accept(']')) {
                do
                    value.items.push_back(Name("a set element"));
                while (Accept(','));
                Expect(']');
            }
        } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
            value.kind = LayoutValue::Kind::Integer;
            auto [end, error] =
                std::from_chars(rest_.data(), rest_.data() + rest_.size(), value.integer);
            // Refuses a number too large for long long, a lone '-', and a number running into a
            // name, such as 12px. For 12.5 the parse stops at the '.', and EndOfLine then refuses
            // the rest.
            if (error != std::errc() || (end < rest_.data() + rest_.size() && IsNameChar(*end)))
                Fail("bad number '" + std::string(rest_) + "'");
            rest_.remove_prefix(static_cast<std::size_t>(end - rest_.data()));
        } else {
            value.kind = LayoutValue::Kind::Identifier;
            value.text = Name("a value");
        }
        return value;
    }

    // Starts on the opening quote. Each round copies up to the next quote, then looks at what
    // follows: a second quote adds one quote and continues, anything else ends the string. 'It''s'
    // gives "It", then a quote, then "s"; '' gives an empty string.
    std::string QuotedString() {
        std::string text;
        rest_.remove_prefix(1);
        for (;;) {
            const auto quote = rest_.find('\'');
            if (quote == std::string_view::npos)
                Fail("unterminated string");
            text += rest_.substr(0, quote);
            rest_.remove_prefix(quote + 1);
            if (rest_.empty() || rest_.front() != '\'')
                return text;
            text += '\'';
            rest_.remove_prefix(1);
        }
    }

    std::string_view text_;
    const std::string &file_;
    std::size_t offset_ = 0;
    std::string_view rest_;
    int line_ = 0;
};

} // namespace

LayoutObject ParseLayout(std::string_view text, const std::string &fileName) {
    return Parser(text, fileName).Parse();
}
