// Applying a parsed layout to a form: each property by the rules of its class.
#include "Forms.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <set>

namespace {

// Turns the value of a layout property into a C++ value after checking its kind and its range.
// Each mismatch ends in Fail, so a setter that gets a value back can use it without further checks
// of its kind.
class Reader {
public:
    explicit Reader(const std::string &file) : file_(file) {}

    // Throws, so the code after a failed check is not reached and the checks need no else branch.
    [[noreturn]] void Fail(int line, const std::string &message) const {
        throw ELayoutError(file_, line, message);
    }

    // Both bounds are allowed values. The comparison is done in long long, before callers narrow
    // the result, so a Width of 40000 is reported as out of range and not cut down to fit.
    long long Integer(const LayoutProperty &p, long long min, long long max) const {
        if (p.value.kind != LayoutValue::Kind::Integer)
            Fail(p.line, "'" + p.name + "' needs a number");
        if (p.value.integer < min || p.value.integer > max)
            Fail(p.line, "'" + p.name + "' is out of range: " + std::to_string(p.value.integer));
        return p.value.integer;
    }

    // Positions may be negative, from -32768 to 32767.
    int Coordinate(const LayoutProperty &p) const {
        return static_cast<int>(Integer(p, SHRT_MIN, SHRT_MAX));
    }
    // 0 is accepted, a negative size is not.
    int Size(const LayoutProperty &p) const { return static_cast<int>(Integer(p, 0, SHRT_MAX)); }

    std::string Text(const LayoutProperty &p) const {
        if (p.value.kind != LayoutValue::Kind::String)
            Fail(p.line, "'" + p.name + "' needs a quoted string");
        return p.value.text;
    }

    // The reference points into the property, so it is valid only as long as the parsed layout is.
    const std::string &Identifier(const LayoutProperty &p) const {
        if (p.value.kind != LayoutValue::Kind::Identifier)
            Fail(p.line, "'" + p.name + "' needs a name");
        return p.value.text;
    }

    // Names must match exactly, case included. The result is returned by value because callers
    // pass a temporary map, which is gone after the call.
    template <class T>
    T OneOf(const LayoutProperty &p, const std::map<std::string, T> &choices) const {
        const auto it = choices.find(Identifier(p));
        if (it == choices.end())
            Fail(p.line, "unknown value '" + p.value.text + "' for '" + p.name + "'");
        return it->second;
    }

    // Only the bare words False and True pass: true is an unknown value, while 1 or a quoted
    // 'True' fails earlier as not being a name.
    bool Boolean(const LayoutProperty &p) const {
        return OneOf<bool>(p, {{"False", false}, {"True", true}});
    }

    // A number may be 0 to 16777215 (0xFFFFFF). Any other kind of value goes to the name table, so
    // a quoted string is reported as needing a name.
    TColor Color(const LayoutProperty &p) const {
        if (p.value.kind == LayoutValue::Kind::Integer)
            return static_cast<TColor>(Integer(p, 0, 0xFFFFFF));
        return OneOf<TColor>(p, {{"clBlack", clBlack},
                                 {"clWhite", clWhite},
                                 {"clBtnFace", clBtnFace},
                                 {"clBtnText", clBtnText},
                                 {"clWindow", clWindow},
                                 {"clWindowText", clWindowText}});
    }

private:
    // Only a reference: the file name must outlive the reader, as ReadLayout's parameter does.
    const std::string &file_;
};

template <class Target>
using Setters = std::map<std::string, std::function<void(Target &, const LayoutProperty &)>>;

// Runs each property of an object through its setter; a name without one, or given twice, is an
// error.
template <class Target>
void ApplyProperties(const Reader &reader, const LayoutObject &object,
                     const Setters<Target> &setters, Target &target) {
    // Properties are applied in the order of the layout, and the first bad one stops the rest.
    std::set<std::string> seen;
    for (const LayoutProperty &property : object.properties) {
        const auto setter = setters.find(property.name);
        if (setter == setters.end())
            reader.Fail(property.line, "unknown property '" + property.name + "' of " +
                                           object.className + " '" + object.name + "'");
        // Tested before the setter runs, so a repeated property never overwrites the first value.
        if (!seen.insert(property.name).second)
            reader.Fail(property.line, "property '" + property.name + "' is given twice");
        setter->second(target, property);
    }
}

} // namespace

// Checks the form's class, applies the form's properties, builds and binds a button for each
// child, then checks that no field was left out, and sorts the buttons before Arrange. An error
// throws on the spot: what was applied before it stays on the form. Buttons are appended to
// buttons_ without clearing it, so a second call on the same form would add to those of the first.
void TForm::ReadLayout(const LayoutObject &Layout, const std::string &FileName,
                       const Bindings &Binding) {
    const Reader reader(FileName);
    if (Layout.className != Binding.className)
        reader.Fail(Layout.line, "the form is of class '" + Layout.className + "', expected '" +
                                     Binding.className + "'");
    Name = Layout.name;

    // The setters capture the reader and the binding by reference, which holds because both tables
    // are used up before this method returns.
    const Setters<TForm> formSetters = {
        {"Left", [&](TForm &f, const LayoutProperty &p) { f.Left = reader.Coordinate(p); }},
        {"Top", [&](TForm &f, const LayoutProperty &p) { f.Top = reader.Coordinate(p); }},
        {"Width", [&](TForm &f, const LayoutProperty &p) { f.Width = reader.Size(p); }},
        {"Height", [&](TForm &f, const LayoutProperty &p) { f.Height = reader.Size(p); }},
        {"Caption", [&](TForm &f, const LayoutProperty &p) { f.Caption = reader.Text(p); }},
        {"Color", [&](TForm &f, const LayoutProperty &p) { f.Color = reader.Color(p); }},
        {"Font.Charset",
         [&](TForm &f, const LayoutProperty &p) {
             // Either a number from 0 to 255 or one of three names; 204 and RUSSIAN_CHARSET give
             // the same result.
             f.Font.Charset = p.value.kind == LayoutValue::Kind::Integer
                                  ? static_cast<int>(reader.Integer(p, 0, 255))
                                  : reader.OneOf<int>(p, {{"ANSI_CHARSET", 0},
                                                          {"DEFAULT_CHARSET", DEFAULT_CHARSET},
                                                          {"RUSSIAN_CHARSET", 204}});
         }},
        {"Font.Color", [&](TForm &f, const LayoutProperty &p) { f.Font.Color = reader.Color(p); }},
        {"Font.Height",
         [&](TForm &f, const LayoutProperty &p) {
             f.Font.Height = static_cast<int>(reader.Integer(p, -1000, 1000));
             // 0 lies inside the range accepted above, so it needs a test of its own.
             if (f.Font.Height == 0)
                 reader.Fail(p.line, "'Font.Height' must not be 0");
         }},
        {"Font.Name",
         [&](TForm &f, const LayoutProperty &p) {
             f.Font.Name = reader.Text(p);
             if (f.Font.Name.empty())
                 reader.Fail(p.line, "'Font.Name' is empty");
         }},
        {"Font.Style",
         [&](TForm &f, const LayoutProperty &p) {
             if (p.value.kind != LayoutValue::Kind::Set)
                 reader.Fail(p.line, "'Font.Style' needs a set such as [fsBold]");
             // The set states the whole style, so both flags are cleared first: [fsBold] also
             // turns italic off, and an empty set turns off both.
             f.Font.Bold = f.Font.Italic = false;
             for (const std::string &style : p.value.items) {
                 if (style == "fsBold")
                     f.Font.Bold = true;
                 else if (style == "fsItalic")
                     f.Font.Italic = true;
                 else
                     reader.Fail(p.line, "unknown font style '" + style + "'");
             }
         }},
        {"OldCreateOrder",
         [&](TForm &f, const LayoutProperty &p) { f.OldCreateOrder = reader.Boolean(p); }},
        {"PixelsPerInch",
         [&](TForm &f, const LayoutProperty &p) {
             f.PixelsPerInch = static_cast<int>(reader.Integer(p, 1, 10000));
         }},
        {"TextHeight",
         [&](TForm &f, const LayoutProperty &p) {
             f.TextHeight = static_cast<int>(reader.Integer(p, 1, 10000));
         }},
    };
    ApplyProperties(reader, Layout, formSetters, *this);

    const Setters<TButton> buttonSetters = {
        {"Left", [&](TButton &b, const LayoutProperty &p) { b.Left = reader.Coordinate(p); }},
        {"Top", [&](TButton &b, const LayoutProperty &p) { b.Top = reader.Coordinate(p); }},
        {"Width", [&](TButton &b, const LayoutProperty &p) { b.Width = reader.Size(p); }},
        {"Height", [&](TButton &b, const LayoutProperty &p) { b.Height = reader.Size(p); }},
        {"Caption", [&](TButton &b, const LayoutProperty &p) { b.Caption = reader.Text(p); }},
        {"Enabled", [&](TButton &b, const LayoutProperty &p) { b.Enabled = reader.Boolean(p); }},
        {"TabOrder",
         [&](TButton &b, const LayoutProperty &p) {
             // Equal numbers are not an error; the sort at the end settles their order.
             b.TabOrder = static_cast<int>(reader.Integer(p, 0, SHRT_MAX));
         }},
        {"OnClick",
         [&](TButton &b, const LayoutProperty &p) {
             // findHandler stores the form's method in OnClick when it knows the name and returns
             // false otherwise. The name is looked up while the layout is read, so a misspelt
             // handler shows up here and not at the first click.
             if (!Binding.findHandler(reader.Identifier(p), b.OnClick))
                 reader.Fail(p.line,
                             "no handler named '" + p.value.text + "' in " + Binding.className);
         }},
    };

    // Names of the children read so far. With the field test and the loop after the children, it
    // keeps fields and layout objects one to one: for fields Button1 and Button2, a child Button3
    // fails, a second Button1 fails, and so does a layout without Button2.
    std::set<std::string> bound;
    for (const LayoutObject &child : Layout.children) {
        if (child.className != "TButton")
            reader.Fail(child.line,
                        "unknown class '" + child.className + "' of '" + child.name + "'");
        if (!child.children.empty())
            reader.Fail(child.children.front().line,
                        "a TButton cannot hold '" + child.children.front().name + "'");
        const auto &fields = Binding.fieldNames;
        if (std::find(fields.begin(), fields.end(), child.name) == fields.end())
            reader.Fail(child.line, "no field named '" + child.name + "' in " + Binding.className);
        if (!bound.insert(child.name).second)
            reader.Fail(child.line, "'" + child.name + "' is given twice");
        auto button = std::make_unique<TButton>(*this);
        button->Name = child.name;
        // Comes before bindField, so the form's field never points to a button whose properties
        // failed to read; such a button is freed by its unique_ptr when the error is thrown.
        ApplyProperties(reader, child, buttonSetters, *button);
        // The form's field gets a plain pointer while buttons_ owns the button. It stays valid
        // when the vector grows or is sorted, since only the unique_ptrs move and not the button.
        Binding.bindField(child.name, button.get());
        buttons_.push_back(std::move(button));
    }
    for (const std::string &field : Binding.fieldNames)
        if (bound.count(field) == 0)
            reader.Fail(Layout.line, "field '" + field + "' of " + Binding.className +
                                         " has no object in the layout");

    // A stable sort keeps buttons with equal TabOrder, such as those left at the default 0, in
    // layout order: orders 1, 0, 0 give the second, the third, then the first button.
    std::stable_sort(buttons_.begin(), buttons_.end(),
                     [](const auto &a, const auto &b) { return a->TabOrder < b->TabOrder; });
    Arrange();
}
