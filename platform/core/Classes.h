// The root of the object model the program's classes derive from, and its event type.
#pragma once

#include <functional>
#include <string>

class TObject {
public:
    TObject() = default;
    TObject(const TObject &) = delete;
    TObject &operator=(const TObject &) = delete;
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject *Sender)>;

class TComponent : public TObject {
public:
    std::string Name;
};
