// The objects a screen reader finds, as ATK objects: the application, the main form's frame, its
// buttons in tab order, the count, a status bar whose name and text are the number drawn last,
// and a notification that tells the number where a run ended or a worker was suspended. They
// describe the form from the latest description the GUI thread handed over, and the count from what
// the drawing contexts posted, so they answer whatever the GUI thread is busy with. Everything here
// runs on the accessibility thread, and only there, in the accessibility module.
#pragma once

#include "DrawnText.h"
#include "accessibility/ButtonRequests.h"
#include "accessibility/FormDescription.h"

#include <atk/atk.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class AccessibleTree {
public:
    // Carries a button's request to the GUI thread; false when it cannot.
    using Requester = std::function<bool(unsigned long window, ButtonRequest request, int index)>;
    // What the runs drew last.
    using LastDrawn = std::function<DrawnTextView()>;

    AccessibleTree(std::string applicationName, Requester requester, LastDrawn lastDrawn);
    ~AccessibleTree();
    AccessibleTree(const AccessibleTree &) = delete;
    AccessibleTree &operator=(const AccessibleTree &) = delete;

    // The application object, the root of it all.
    AtkObject *Root() const { return application_; }

    // The form as the GUI thread now describes it. The first description brings the frame and
    // its children into the tree; after that, whatever changed is announced: states, focus,
    // places and names.
    void Describe(const FormDescription &description);

    // Tells again that the window is active, if it is, and where the focus is, as when it was
    // activated: for a screen reader that has just begun to listen.
    void AnnounceFocus();

    // A moment worth announcing has come for the count: says whether a run is counting, and the
    // number drawn last, when either changed since it last said so; and shows the notification
    // with the number where a run stopped, when it has (`stopped`: a worker was suspended or a run
    // ended since the last announcement) and stands so still.
    void AnnounceCount(bool stopped);

    // What the objects answer with. The name stays valid until the next call for the same object.
    struct Node;
    const char *Name(const Node &node);
    int ChildCount(const Node &node) const;
    AtkObject *Child(const Node &node, int index) const; // a reference, or nullptr
    int IndexInParent(const Node &node) const;
    void AddStates(const Node &node, AtkStateSet *states) const;
    PixelBox Extents(const Node &node, AtkCoordType coordinates) const;
    bool Request(const Node &node, ButtonRequest request) const;
    std::string CountText() const;
    // How long the count's answers give the number of the first question, while a run counts.
    static constexpr std::chrono::milliseconds CountMoment{50};

private:
    void Appear();
    // The screen reader is to be told of the focus anew, wherever it is.
    void ForgetFocus();
    AtkObject *FocusOf(const FormDescription &form) const;
    const FormDescription::Button *ButtonAt(const Node &node) const;
    const DrawnTextView &Count() const;

    std::string applicationName_;
    Requester requester_;
    LastDrawn lastDrawn_;
    FormDescription form_;
    bool described_ = false;
    AtkObject *application_ = nullptr;
    AtkObject *frame_ = nullptr;
    std::vector<AtkObject *> buttons_;
    AtkObject *count_ = nullptr;
    AtkObject *notice_ = nullptr;
    // What the screen reader was last told has the keyboard focus; nullptr while the window is
    // not active.
    AtkObject *told_ = nullptr;
    // What the count last said: its name, and whether a run was counting.
    std::string countName_;
    std::string announcedText_;
    bool announcedBusy_ = false;
    // The count as a screen reader's first question found it, and when.
    mutable DrawnTextView countTaken_;
    mutable std::chrono::steady_clock::time_point countTakenAt_;
    // What the notification says, and whether it has shown.
    std::string noticeText_;
    bool noticeShown_ = false;
};
