// The ATK object types behind the tree, one GObject type for each kind of object with the ATK
// interfaces that kind has, and the events that tell a screen reader what changed.
#include "AccessibleTree.h"

#include <algorithm>
#include <utility>

enum class NodeKind { Application, Frame, Button, Count, Notice };

// An object of the tree: an ATK object that asks the tree for what it answers.
struct AccessibleTree::Node {
    AtkObject object; // first: the GObject instance itself
    AccessibleTree *tree;
    NodeKind kind;
    int index; // a button's place in tab order
};

namespace {

using Node = AccessibleTree::Node;

Node &AsNode(gpointer object) {
    return *static_cast<Node *>(object);
}

// ---- AtkObject ---------------------------------------------------------------------------------

const gchar *GetName(AtkObject *object) {
    Node &node = AsNode(object);
    return node.tree->Name(node);
}

gint GetChildCount(AtkObject *object) {
    const Node &node = AsNode(object);
    return node.tree->ChildCount(node);
}

AtkObject *RefChild(AtkObject *object, gint index) {
    const Node &node = AsNode(object);
    return node.tree->Child(node, index);
}

gint GetIndexInParent(AtkObject *object) {
    const Node &node = AsNode(object);
    return node.tree->IndexInParent(node);
}

AtkStateSet *RefStateSet(AtkObject *object) {
    const Node &node = AsNode(object);
    AtkStateSet *states = atk_state_set_new();
    node.tree->AddStates(node, states);
    return states;
}

void InitObjectClass(gpointer klass, gpointer) {
    auto *objectClass = static_cast<AtkObjectClass *>(klass);
    objectClass->get_name = GetName;
    objectClass->get_n_children = GetChildCount;
    objectClass->ref_child = RefChild;
    objectClass->get_index_in_parent = GetIndexInParent;
    objectClass->ref_state_set = RefStateSet;
}

// ---- AtkComponent: places, in screen, window or parent coordinates -----------------------------

void GetExtents(AtkComponent *component, gint *x, gint *y, gint *width, gint *height,
                AtkCoordType coordinates) {
    const Node &node = AsNode(component);
    const PixelBox box = node.tree->Extents(node, coordinates);
    *x = box.x;
    *y = box.y;
    *width = box.width;
    *height = box.height;
}

gboolean GrabFocus(AtkComponent *component) {
    const Node &node = AsNode(component);
    return node.tree->Request(node, ButtonRequest::Focus) ? TRUE : FALSE;
}

AtkLayer GetLayer(AtkComponent *component) {
    return AsNode(component).kind == NodeKind::Frame ? ATK_LAYER_WINDOW : ATK_LAYER_WIDGET;
}

void InitComponent(gpointer iface, gpointer) {
    auto *component = static_cast<AtkComponentIface *>(iface);
    component->get_extents = GetExtents;
    component->grab_focus = GrabFocus;
    component->get_layer = GetLayer;
}

// ---- AtkAction: a button's click ---------------------------------------------------------------

constexpr const char *ClickAction = "click";

gboolean DoAction(AtkAction *action, gint index) {
    const Node &node = AsNode(action);
    return index == 0 && node.tree->Request(node, ButtonRequest::Click) ? TRUE : FALSE;
}

gint GetActionCount(AtkAction *) {
    return 1;
}

const gchar *GetActionName(AtkAction *, gint index) {
    return index == 0 ? ClickAction : nullptr;
}

const gchar *GetActionDescription(AtkAction *, gint index) {
    return index == 0 ? "Clicks the button" : nullptr;
}

void InitAction(gpointer iface, gpointer) {
    auto *action = static_cast<AtkActionIface *>(iface);
    action->do_action = DoAction;
    action->get_n_actions = GetActionCount;
    action->get_name = GetActionName;
    action->get_localized_name = GetActionName;
    action->get_description = GetActionDescription;
}

// ---- AtkText: the count's digits, read when asked ----------------------------------------------

std::string CountText(AtkText *text) {
    const Node &node = AsNode(text);
    return node.tree->CountText();
}

// The characters from `start` up to `end` (-1: to the end) of `text`, as a new string.
gchar *Characters(const std::string &text, gint start, gint end) {
    const auto length = static_cast<gint>(g_utf8_strlen(text.c_str(), -1));
    start = CLAMP(start, 0, length);
    end = end < 0 ? length : CLAMP(end, start, length);
    const gchar *from = g_utf8_offset_to_pointer(text.c_str(), start);
    const gchar *to = g_utf8_offset_to_pointer(text.c_str(), end);
    return g_strndup(from, static_cast<gsize>(to - from));
}

gchar *GetText(AtkText *text, gint start, gint end) {
    return Characters(CountText(text), start, end);
}

gint GetCharacterCount(AtkText *text) {
    return static_cast<gint>(g_utf8_strlen(CountText(text).c_str(), -1));
}

gunichar GetCharacterAt(AtkText *text, gint offset) {
    const std::string characters = CountText(text);
    if (offset < 0 || offset >= static_cast<gint>(g_utf8_strlen(characters.c_str(), -1)))
        return 0;
    return g_utf8_get_char(g_utf8_offset_to_pointer(characters.c_str(), offset));
}

gint GetCaretOffset(AtkText *) {
    return -1;
}

// The number is one word on one line: whatever the unit, it is all of it.
gchar *GetStringAt(AtkText *text, gint, AtkTextGranularity, gint *start, gint *end) {
    const std::string characters = CountText(text);
    *start = 0;
    *end = static_cast<gint>(g_utf8_strlen(characters.c_str(), -1));
    return g_strdup(characters.c_str());
}

gchar *GetTextAt(AtkText *text, gint offset, AtkTextBoundary, gint *start, gint *end) {
    return GetStringAt(text, offset, ATK_TEXT_GRANULARITY_LINE, start, end);
}

void InitText(gpointer iface, gpointer) {
    auto *text = static_cast<AtkTextIface *>(iface);
    text->get_text = GetText;
    text->get_character_count = GetCharacterCount;
    text->get_character_at_offset = GetCharacterAt;
    text->get_caret_offset = GetCaretOffset;
    text->get_string_at_offset = GetStringAt;
    text->get_text_at_offset = GetTextAt;
}

// ---- the types ---------------------------------------------------------------------------------

GType RegisterType(const char *name,
                   std::initializer_list<std::pair<GType, GInterfaceInitFunc>> interfaces) {
    GTypeInfo info{};
    info.class_size = sizeof(AtkObjectClass);
    info.class_init = InitObjectClass;
    info.instance_size = sizeof(Node);
    const GType type = g_type_register_static(ATK_TYPE_OBJECT, name, &info, GTypeFlags{});
    for (const auto &[iface, init] : interfaces) {
        const GInterfaceInfo implementation{init, nullptr, nullptr};
        g_type_add_interface_static(type, iface, &implementation);
    }
    return type;
}

GType TypeOf(NodeKind kind) {
    switch (kind) {
    case NodeKind::Application: {
        static const GType type = RegisterType("ThreaddemoApplication", {});
        return type;
    }
    case NodeKind::Frame: {
        static const GType type = RegisterType(
            "ThreaddemoFrame", {{ATK_TYPE_COMPONENT, InitComponent}, {ATK_TYPE_WINDOW, nullptr}});
        return type;
    }
    case NodeKind::Button: {
        static const GType type =
            RegisterType("ThreaddemoButton",
                         {{ATK_TYPE_COMPONENT, InitComponent}, {ATK_TYPE_ACTION, InitAction}});
        return type;
    }
    case NodeKind::Count: {
        static const GType type = RegisterType(
            "ThreaddemoCount", {{ATK_TYPE_COMPONENT, InitComponent}, {ATK_TYPE_TEXT, InitText}});
        return type;
    }
    case NodeKind::Notice: {
        static const GType type = RegisterType("ThreaddemoNotice", {});
        return type;
    }
    }
    return G_TYPE_INVALID;
}

AtkObject *MakeNode(AccessibleTree *tree, NodeKind kind, AtkRole role, AtkObject *parent,
                    int index = 0) {
    auto *object = static_cast<AtkObject *>(g_object_new(TypeOf(kind), nullptr));
    Node &node = AsNode(object);
    node.tree = tree;
    node.kind = kind;
    node.index = index;
    atk_object_set_role(object, role);
    if (parent != nullptr)
        atk_object_set_parent(object, parent);
    return object;
}

// The form as it is, but with the keyboard focus nowhere in it.
FormDescription Unfocused(FormDescription form) {
    form.active = form.focused = false;
    for (FormDescription::Button &button : form.buttons)
        button.focused = false;
    return form;
}

void NotifyName(AtkObject *object) {
    g_object_notify(G_OBJECT(object), "accessible-name");
}

void NotifyBounds(AtkObject *object, const PixelBox &box) {
    AtkRectangle rectangle{box.x, box.y, box.width, box.height};
    g_signal_emit_by_name(object, "bounds-changed", &rectangle);
}

} // namespace

AccessibleTree::AccessibleTree(std::string applicationName, Requester requester,
                               LastDrawn lastDrawn)
    : applicationName_(std::move(applicationName)), requester_(std::move(requester)),
      lastDrawn_(std::move(lastDrawn)) {
    application_ = MakeNode(this, NodeKind::Application, ATK_ROLE_APPLICATION, nullptr);
    frame_ = MakeNode(this, NodeKind::Frame, ATK_ROLE_FRAME, application_);
    count_ = MakeNode(this, NodeKind::Count, ATK_ROLE_STATUSBAR, frame_);
    notice_ = MakeNode(this, NodeKind::Notice, ATK_ROLE_NOTIFICATION, frame_);
}

AccessibleTree::~AccessibleTree() {
    for (AtkObject *button : buttons_)
        g_object_unref(button);
    g_object_unref(notice_);
    g_object_unref(count_);
    g_object_unref(frame_);
    g_object_unref(application_);
}

void AccessibleTree::Appear() {
    for (std::size_t i = 0; i < form_.buttons.size(); ++i)
        buttons_.push_back(
            MakeNode(this, NodeKind::Button, ATK_ROLE_PUSH_BUTTON, frame_, static_cast<int>(i)));
    described_ = true;
    g_signal_emit_by_name(application_, "children-changed::add", 0U, frame_);
    g_signal_emit_by_name(frame_, "create");
}

AtkObject *AccessibleTree::FocusOf(const FormDescription &form) const {
    for (std::size_t i = 0; i < buttons_.size() && i < form.buttons.size(); ++i)
        if (form.buttons[i].focused)
            return buttons_[i];
    return form.focused ? count_ : nullptr;
}

void AccessibleTree::Describe(const FormDescription &description) {
    FormDescription before = std::exchange(form_, description);
    if (!described_) {
        // New to the tree: it appears as it is, and only its activation and focus are news.
        Appear();
        before = Unfocused(form_);
    }

    if (form_.caption != before.caption)
        NotifyName(frame_);
    if (form_.showing != before.showing) {
        atk_object_notify_state_change(frame_, ATK_STATE_VISIBLE, form_.showing);
        atk_object_notify_state_change(frame_, ATK_STATE_SHOWING, form_.showing);
    }
    if (form_.outer != before.outer)
        NotifyBounds(frame_, form_.outer);
    // The layout's buttons are there from the start and stay.
    const std::size_t count =
        std::min({buttons_.size(), form_.buttons.size(), before.buttons.size()});
    for (std::size_t i = 0; i < count; ++i) {
        const FormDescription::Button &now = form_.buttons[i];
        const FormDescription::Button &was = before.buttons[i];
        if (now.caption != was.caption)
            NotifyName(buttons_[i]);
        if (now.enabled != was.enabled) {
            atk_object_notify_state_change(buttons_[i], ATK_STATE_ENABLED, now.enabled);
            atk_object_notify_state_change(buttons_[i], ATK_STATE_SENSITIVE, now.enabled);
        }
        if (now.showing != was.showing)
            atk_object_notify_state_change(buttons_[i], ATK_STATE_SHOWING, now.showing);
        if (now.place != was.place || form_.client != before.client)
            NotifyBounds(buttons_[i], Extents(AsNode(buttons_[i]), ATK_XY_SCREEN));
    }

    // The keyboard focus leaves before the window deactivates, and the window activates before it
    // comes. While the window itself has the focus, no button, the screen reader is told that the
    // count has it: what the window shows then. (Told of the frame, Orca 48 looks for the focus
    // itself at the next key, before the program has moved it, and speaks nothing of the button
    // that gets it.) A button that disables itself hands the focus to the window; as with GTK,
    // the screen reader is not told of that then, and still reads the button, greyed. It is told
    // once the button is enabled again, so that the focus coming back to it by Tab is news.
    AtkObject *focusBefore = FocusOf(before);
    AtkObject *focusNow = FocusOf(form_);
    if (focusNow != focusBefore && focusBefore != nullptr && focusBefore != count_)
        atk_object_notify_state_change(focusBefore, ATK_STATE_FOCUSED, FALSE);
    if (focusNow != told_ && told_ == count_)
        atk_object_notify_state_change(count_, ATK_STATE_FOCUSED, FALSE);
    if (form_.active != before.active) {
        atk_object_notify_state_change(frame_, ATK_STATE_ACTIVE, form_.active);
        g_signal_emit_by_name(frame_, form_.active ? "activate" : "deactivate");
    }
    if (!form_.active)
        ForgetFocus();
    const bool greyedStillHeard = focusNow == count_ && before.active && told_ != nullptr &&
                                  told_ != count_ && !ButtonAt(AsNode(told_))->enabled;
    if (focusNow != told_ && focusNow != nullptr && !greyedStillHeard) {
        told_ = focusNow;
        atk_object_notify_state_change(focusNow, ATK_STATE_FOCUSED, TRUE);
        // Deprecated in favour of the state change above, but the bridge still sends its focus
        // event from it, and screen readers listen for that.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        atk_focus_tracker_notify(focusNow);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
}

void AccessibleTree::ForgetFocus() {
    told_ = nullptr;
    // ATK passes on no focus for the object it passed on last: the next is news again.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    atk_focus_tracker_notify(nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void AccessibleTree::AnnounceFocus() {
    if (!described_)
        return;
    const FormDescription now = form_;
    form_ = Unfocused(now);
    ForgetFocus();
    Describe(now);
}

void AccessibleTree::AnnounceCount(bool stopped) {
    const DrawnTextView view = lastDrawn_();
    // A run's end, or a worker suspended, and still so: the number it stands at is news.
    stopped = (stopped || announcedBusy_) && !view.drawing && !view.text.empty();
    if (view.drawing != announcedBusy_) {
        announcedBusy_ = view.drawing;
        atk_object_notify_state_change(count_, ATK_STATE_BUSY, view.drawing);
    }
    if (view.text != announcedText_) {
        announcedText_ = view.text;
        NotifyName(count_);
    }
    // A screen reader speaks the name of what has the focus as it changes: with the count
    // focused, the number is heard without the notification.
    if (stopped && told_ != count_) {
        // As a notification that shows: screen readers present one as it appears, without a key.
        if (noticeShown_)
            atk_object_notify_state_change(notice_, ATK_STATE_SHOWING, FALSE);
        noticeText_ = view.text;
        NotifyName(notice_);
        noticeShown_ = true;
        atk_object_notify_state_change(notice_, ATK_STATE_SHOWING, TRUE);
    }
}

const char *AccessibleTree::Name(const Node &node) {
    switch (node.kind) {
    case NodeKind::Application:
        return applicationName_.c_str();
    case NodeKind::Frame:
        return form_.caption.c_str();
    case NodeKind::Button:
        return ButtonAt(node) != nullptr ? ButtonAt(node)->caption.c_str() : "";
    case NodeKind::Count:
        countName_ = CountText();
        return countName_.c_str();
    case NodeKind::Notice:
        return noticeText_.c_str();
    }
    return "";
}

int AccessibleTree::ChildCount(const Node &node) const {
    if (!described_)
        return 0;
    switch (node.kind) {
    case NodeKind::Application:
        return 1;
    case NodeKind::Frame:
        return static_cast<int>(buttons_.size()) + 2;
    default:
        return 0;
    }
}

AtkObject *AccessibleTree::Child(const Node &node, int index) const {
    if (index < 0 || index >= ChildCount(node))
        return nullptr;
    AtkObject *child = nullptr;
    if (node.kind == NodeKind::Application)
        child = frame_;
    else
        child = index < static_cast<int>(buttons_.size())
                    ? buttons_[static_cast<std::size_t>(index)]
                : index == static_cast<int>(buttons_.size()) ? count_
                                                             : notice_;
    return static_cast<AtkObject *>(g_object_ref(child));
}

int AccessibleTree::IndexInParent(const Node &node) const {
    switch (node.kind) {
    case NodeKind::Application:
        return -1;
    case NodeKind::Frame:
        return 0;
    case NodeKind::Button:
        return node.index;
    case NodeKind::Count:
        return static_cast<int>(buttons_.size());
    case NodeKind::Notice:
        return static_cast<int>(buttons_.size()) + 1;
    }
    return -1;
}

void AccessibleTree::AddStates(const Node &node, AtkStateSet *states) const {
    auto add = [states](AtkStateType state, bool present = true) {
        if (present)
            atk_state_set_add_state(states, state);
    };
    switch (node.kind) {
    case NodeKind::Application:
        break;
    case NodeKind::Frame:
        add(ATK_STATE_ENABLED);
        add(ATK_STATE_SENSITIVE);
        add(ATK_STATE_RESIZABLE);
        add(ATK_STATE_FOCUSABLE);
        add(ATK_STATE_VISIBLE, form_.showing);
        add(ATK_STATE_SHOWING, form_.showing);
        add(ATK_STATE_ACTIVE, form_.active);
        break;
    case NodeKind::Button: {
        const FormDescription::Button *button = ButtonAt(node);
        add(ATK_STATE_FOCUSABLE);
        add(ATK_STATE_VISIBLE);
        if (button != nullptr) {
            add(ATK_STATE_ENABLED, button->enabled);
            add(ATK_STATE_SENSITIVE, button->enabled);
            add(ATK_STATE_SHOWING, button->showing);
            add(ATK_STATE_FOCUSED, button->focused);
        }
        break;
    }
    case NodeKind::Count: {
        // The number changes with no event for each: nothing a client learns of it stays true,
        // so it must not keep it.
        add(ATK_STATE_TRANSIENT);
        add(ATK_STATE_ENABLED);
        add(ATK_STATE_SENSITIVE);
        add(ATK_STATE_VISIBLE);
        add(ATK_STATE_SHOWING, form_.showing);
        add(ATK_STATE_BUSY, Count().drawing);
        add(ATK_STATE_FOCUSED, form_.focused); // the window's own focus, as told above
        break;
    }
    case NodeKind::Notice:
        // Shown once told, with no place of its own on the screen, where the count is.
        add(ATK_STATE_ENABLED);
        add(ATK_STATE_VISIBLE, noticeShown_);
        add(ATK_STATE_SHOWING, noticeShown_);
        break;
    }
}

PixelBox AccessibleTree::Extents(const Node &node, AtkCoordType coordinates) const {
    PixelBox box;
    switch (node.kind) {
    case NodeKind::Application:
        return {};
    case NodeKind::Frame:
        box = form_.outer;
        break;
    case NodeKind::Button:
        if (const auto *button = ButtonAt(node))
            box = {form_.client.x + button->place.x, form_.client.y + button->place.y,
                   button->place.width, button->place.height};
        break;
    case NodeKind::Count: {
        const DrawnTextView &view = Count();
        box = {form_.client.x + view.x, form_.client.y + view.y, view.width, view.height};
        break;
    }
    case NodeKind::Notice:
        return {};
    }
    // Relative to the window is to its client area; to the parent, to the frame, whose own
    // parent, the application, has no place.
    if (coordinates == ATK_XY_WINDOW) {
        box.x -= form_.client.x;
        box.y -= form_.client.y;
    } else if (coordinates == ATK_XY_PARENT && node.kind != NodeKind::Frame) {
        box.x -= form_.outer.x;
        box.y -= form_.outer.y;
    }
    return box;
}

const FormDescription::Button *AccessibleTree::ButtonAt(const Node &node) const {
    const auto index = static_cast<std::size_t>(node.index);
    return node.kind == NodeKind::Button && index < form_.buttons.size() ? &form_.buttons[index]
                                                                         : nullptr;
}

bool AccessibleTree::Request(const Node &node, ButtonRequest request) const {
    // A disabled button takes no click and no focus, as with the mouse and the keyboard.
    const FormDescription::Button *button = ButtonAt(node);
    if (button == nullptr || !button->enabled || form_.window == 0)
        return false;
    return requester_(form_.window, request, node.index);
}

const DrawnTextView &AccessibleTree::Count() const {
    // A screen reader asks for the name, the text and the place one after another: while a run
    // counts, they all give the number of the first question, a moment ago.
    DrawnTextView now = lastDrawn_();
    const auto time = std::chrono::steady_clock::now();
    if (!(now.drawing && countTaken_.drawing && time - countTakenAt_ < CountMoment)) {
        countTaken_ = std::move(now);
        countTakenAt_ = time;
    }
    return countTaken_;
}

std::string AccessibleTree::CountText() const {
    return Count().text;
}
