/*
 * Checks a parsed property's value against the kind and range a setter needs and returns it as a
 * plain C++ value. A mismatch goes through RefuseProperty, which throws with the property's own
 * file and line, so a setter that gets a value back can use it without further checks.
 */
#include "LayoutProperties.h"

#include <climits>

void RefuseProperty(const LayoutProperty &property, const std::string &message) {
    throw ELayoutError(property.place, message);
}

// Both bounds are inclusive. The kind is checked first, since `integer` stays 0 for other kinds
// and could pass the range test.
long long IntegerValue(const LayoutProperty &property, long long min, long long max) {
    if (property.value.kind != LayoutValue::Kind::Integer)
        RefuseProperty(property, "'" + property.name + "' needs a number");
    if (property.value.integer < min || property.value.integer > max)
        RefuseProperty(property, "'" + property.name + "' is out of range: " +
                                     std::to_string(property.value.integer));
    return property.value.integer;
}

// The 16-bit range makes the narrowing to int lossless; negative positions are allowed, unlike in
// SizeValue.
int CoordinateValue(const LayoutProperty &property) {
    return static_cast<int>(IntegerValue(property, SHRT_MIN, SHRT_MAX));
}

int SizeValue(const LayoutProperty &property) {
    return static_cast<int>(IntegerValue(property, 0, SHRT_MAX));
}

std::string TextValue(const LayoutProperty &property) {
    if (property.value.kind != LayoutValue::Kind::String)
        RefuseProperty(property, "'" + property.name + "' needs a quoted string");
    return property.value.text;
}

// The reference points into `property`, so it is valid only as long as that is.
const std::string &IdentifierValue(const LayoutProperty &property) {
    if (property.value.kind != LayoutValue::Kind::Identifier)
        RefuseProperty(property, "'" + property.name + "' needs a name");
    return property.value.text;
}

// Takes the bare words True and False in exactly this case; a quoted 'True' is a string and is
// refused.
bool BooleanValue(const LayoutProperty &property) {
    return OneOfValue<bool>(property, {{"False", false}, {"True", true}});
}
