// The push button's portable half: its layout properties, its state and its click. The system's
// side (the widget it shows as) is in the system's Controls.cpp.
#include "Controls.h"

#include <climits>

const LayoutSetters<TButton> &TButton::LayoutProperties() {
    using P = const LayoutProperty &;
    using B = const LayoutBindings &;
    static const LayoutSetters<TButton> setters = {
        {"Left", [](TButton &b, P p, B) { b.Left = CoordinateValue(p); }},
        {"Top", [](TButton &b, P p, B) { b.Top = CoordinateValue(p); }},
        {"Width", [](TButton &b, P p, B) { b.Width = SizeValue(p); }},
        {"Height", [](TButton &b, P p, B) { b.Height = SizeValue(p); }},
        {"Caption", [](TButton &b, P p, B) { b.Caption = TextValue(p); }},
        {"Enabled", [](TButton &b, P p, B) { b.Enabled = BooleanValue(p); }},
        {"TabOrder",
         [](TButton &b, P p, B) { b.TabOrder = static_cast<int>(IntegerValue(p, 0, SHRT_MAX)); }},
        {"OnClick",
         [](TButton &b, P p, B bindings) {
             if (!bindings.findHandler(IdentifierValue(p), b.OnClick))
                 RefuseProperty(p,
                                "no handler named '" + p.value.text + "' in " + bindings.className);
         }},
    };
    return setters;
}

void TButton::SetEnabled(bool value) {
    enabled_.Set(value);
}

void TButton::Click() {
    if (OnClick && GetEnabled())
        OnClick(this);
}
