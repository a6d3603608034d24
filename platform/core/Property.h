// Properties: members that read and assign like fields but go through the owner's accessors,
// so that `Button1->Enabled = true` does whatever enabling a button takes.
#pragma once

template <class Owner, class T, T (Owner::*Get)() const, void (Owner::*Set)(T)> class TProperty {
public:
    explicit TProperty(Owner *owner) : owner_(owner) {}
    TProperty(const TProperty &) = delete;
    TProperty &operator=(const TProperty &) = delete;

    operator T() const { return (owner_->*Get)(); }
    TProperty &operator=(T value) {
        (owner_->*Set)(value);
        return *this;
    }

private:
    Owner *owner_;
};

template <class Owner, class T, T (Owner::*Get)() const> class TReadOnlyProperty {
public:
    explicit TReadOnlyProperty(const Owner *owner) : owner_(owner) {}
    TReadOnlyProperty(const TReadOnlyProperty &) = delete;
    TReadOnlyProperty &operator=(const TReadOnlyProperty &) = delete;

    operator T() const { return (owner_->*Get)(); }

private:
    const Owner *owner_;
};
