// Reading the properties of a parsed layout into the objects it describes. Each class keeps the
// table of the properties it takes (the form's in Forms.cpp, the button's in Controls.cpp); a
// value that does not fit stops the reading, naming the file and line of the property.
#pragma once

#include "Classes.h"
#include "LayoutParser.h"

#include <map>
#include <set>
#include <string>
#include <vector>

class TButton;

// What a layout binds to by name: a form class's published fields and handlers.
struct LayoutBindings {
    std::string className;
    std::vector<std::string> fieldNames;
    std::function<void(const std::string &name, TButton *control)> bindField;
    std::function<bool(const std::string &name, TNotifyEvent &handler)> findHandler;
};

// A property's value as a setter needs it.
[[noreturn]] void RefuseProperty(const LayoutProperty &property, const std::string &message);
long long IntegerValue(const LayoutProperty &property, long long min, long long max);
int CoordinateValue(const LayoutProperty &property);
int SizeValue(const LayoutProperty &property);
std::string TextValue(const LayoutProperty &property);
const std::string &IdentifierValue(const LayoutProperty &property);
bool BooleanValue(const LayoutProperty &property);

template <class T>
T OneOfValue(const LayoutProperty &property, const std::map<std::string, T> &choices) {
    const auto it = choices.find(IdentifierValue(property));
    if (it == choices.end())
        RefuseProperty(property,
                       "unknown value '" + property.value.text + "' for '" + property.name + "'");
    return it->second;
}

// A class's properties by name, each with what sets it.
template <class Target>
using LayoutSetters =
    std::map<std::string, std::function<void(Target &target, const LayoutProperty &property,
                                             const LayoutBindings &bindings)>>;

// Runs each property of an object through its setter; a name without one, or one given twice,
// is refused.
template <class Target>
void ApplyLayoutProperties(const LayoutObject &object, const LayoutSetters<Target> &setters,
                           Target &target, const LayoutBindings &bindings) {
    std::set<std::string> seen;
    for (const LayoutProperty &property : object.properties) {
        const auto setter = setters.find(property.name);
        if (setter == setters.end())
            RefuseProperty(property, "unknown property '" + property.name + "' of " +
                                         object.className + " '" + object.name + "'");
        if (!seen.insert(property.name).second)
            RefuseProperty(property, "property '" + property.name + "' is given twice");
        setter->second(target, property, bindings);
    }
}
