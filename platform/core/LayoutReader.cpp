// Building a form from its parsed layout: the form's own properties, then one button for each
// object inside it, bound to the form class's field of that name.
#include "Forms.h"

#include <algorithm>
#include <set>

// Checks and builds in one pass, so a refusal part-way leaves the properties, buttons and bindings
// made so far in place.
void TForm::ReadLayout(const LayoutObject &layout, const LayoutBindings &bindings) {
    auto refuse = [](const LayoutPlace &place, const std::string &message) {
        throw ELayoutError(place, message);
    };
    if (layout.className != bindings.className)
        refuse(layout.place, "the form is of class '" + layout.className + "', expected '" +
                                 bindings.className + "'");
    Name = layout.name;
    ApplyLayoutProperties(layout, LayoutProperties(), *this, bindings);

    const auto &fields = bindings.fieldNames;
    // The names matched to an object so far; it catches duplicates here and fields left without an
    // object after the loop.
    std::set<std::string> bound;
    for (const LayoutObject &child : layout.children) {
        if (child.className != "TButton")
            refuse(child.place, "unknown class '" + child.className + "' of '" + child.name + "'");
        if (!child.children.empty())
            refuse(child.children.front().place,
                   "a TButton cannot hold '" + child.children.front().name + "'");
        if (std::find(fields.begin(), fields.end(), child.name) == fields.end())
            refuse(child.place, "no field named '" + child.name + "' in " + bindings.className);
        if (!bound.insert(child.name).second)
            refuse(child.place, "'" + child.name + "' is given twice");
        auto button = std::make_unique<TButton>();
        button->Name = child.name;
        // Properties are applied before the field is bound, so a button refused by a setter is
        // never bound to a field.
        ApplyLayoutProperties(child, TButton::LayoutProperties(), *button, bindings);
        // The field gets a plain pointer while `buttons_` takes ownership. Moving the unique_ptr,
        // here or in the sort below, does not move the button, so the pointer stays valid.
        bindings.bindField(child.name, button.get());
        buttons_.push_back(std::move(button));
    }
    for (const std::string &field : fields)
        if (bound.count(field) == 0)
            refuse(layout.place, "field '" + field + "' of " + bindings.className +
                                     " has no object in the layout");

    // Stable, so buttons with equal TabOrder keep their order in the layout: A with 1, B with 0
    // and C with 1 become B, A, C. Sorting must wait until every button has its properties.
    std::stable_sort(buttons_.begin(), buttons_.end(),
                     [](const auto &a, const auto &b) { return a->TabOrder < b->TabOrder; });
}
