// The text form of a stored form layout:
//
//   object Form1: TForm1
//     Caption = 'Form1'
//     Font.Height = -11
//     Font.Style = []
//     object Button1: TButton
//       OnClick = Button1Click
//     end
//   end
//
// Values are integers, 'quoted strings' (a doubled quote stands for one), identifiers and sets of
// identifiers in brackets. Strings are UTF-8.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct LayoutValue {
    enum class Kind { Integer, String, Identifier, Set };
    Kind kind = Kind::Integer;
    long long integer = 0;
    std::string text;               // String and Identifier
    std::vector<std::string> items; // Set
};

// Where in which layout file something stands.
struct LayoutPlace {
    std::string file;
    int line = 0;
};

struct LayoutProperty {
    std::string name; // may be dotted: Font.Height
    LayoutValue value;
    LayoutPlace place;
};

struct LayoutObject {
    std::string name;
    std::string className;
    LayoutPlace place;
    std::vector<LayoutProperty> properties;
    std::vector<LayoutObject> children;
};

// A layout that cannot be used, with the file and line that say why.
class ELayoutError : public std::runtime_error {
public:
    ELayoutError(const LayoutPlace &place, const std::string &message);
};

LayoutObject ParseLayout(std::string_view text, const std::string &fileName);
