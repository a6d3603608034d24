// The ATK objects' own logic, with no bus: what they answer from a description of the form, the
// events a new description sets off, in order, and where the buttons' requests go.
#include "accessibility/module/AccessibleTree.h"

#include "DrawnText.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The form as the GUI thread describes it right after start: shown, active, Button1 focused.
FormDescription StartedForm() {
    FormDescription form;
    form.caption = "Form1";
    form.window = 0x400001;
    form.client = {403, 365, 406, 76};
    form.outer = {402, 345, 406, 96};
    form.showing = true;
    form.active = true;
    const char *captions[] = {"С потоком", "Без потока", "Приостановить", "Продолжить"};
    const PixelBox places[] = {
        {216, 0, 75, 25}, {216, 32, 75, 25}, {304, 0, 89, 25}, {304, 32, 89, 25}};
    for (int i = 0; i < 4; ++i)
        form.buttons.push_back({captions[i], places[i], true, i == 0, true});
    return form;
}

struct Request {
    unsigned long window;
    ButtonRequest request;
    int index;
    bool operator==(const Request &) const = default;
};

// What an object is called in the events below: its name, or which button it is, or "count".
std::string Called(AtkObject *object) {
    switch (atk_object_get_role(object)) {
    case ATK_ROLE_PUSH_BUTTON:
        return "Button" + std::to_string(atk_object_get_index_in_parent(object) + 1);
    case ATK_ROLE_STATUSBAR:
        return "count";
    case ATK_ROLE_NOTIFICATION:
        return "notice";
    default:
        return atk_object_get_name(object);
    }
}

// A tree, its objects, and every event it sends, in words ("Button1 enabled=0", "focus Form1",
// "Form1 activate"), heard as the bridge hears them: by hooks on the signals of every object.
class Tree {
public:
    Tree()
        : tree_(
              "threaddemo",
              [this](unsigned long window, ButtonRequest request, int index) {
                  requests.push_back({window, request, index});
                  return true;
              },
              [this] { return board.Last(); }) {
        static const bool hooked = (Hook(), true);
        (void)hooked;
        current = this;
    }
    ~Tree() { current = nullptr; }
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;

    // Describes the form, and finds the objects once they are there.
    void Describe(const FormDescription &form) {
        tree_.Describe(form);
        if (frame == nullptr && atk_object_get_n_accessible_children(tree_.Root()) == 1) {
            frame = Child(tree_.Root(), 0);
            for (int i = 0; i < 4; ++i)
                buttons.push_back(Child(frame, i));
            count = Child(frame, 4);
            notice = Child(frame, 5);
        }
    }

    AccessibleTree &tree() { return tree_; }

    // Where the count's runs post.
    DrawnTextBoard board;
    AtkObject *frame = nullptr;
    std::vector<AtkObject *> buttons;
    AtkObject *count = nullptr;
    AtkObject *notice = nullptr;
    std::vector<std::string> events;
    std::vector<Request> requests;

private:
    static AtkObject *Child(AtkObject *parent, int index) {
        AtkObject *child = atk_object_ref_accessible_child(parent, index);
        g_object_unref(child); // the tree keeps it
        return child;
    }

    static void Record(const std::string &event) {
        if (current != nullptr)
            current->events.push_back(event);
    }

    static AtkObject *Source(const GValue *values) {
        return ATK_OBJECT(g_value_get_object(&values[0]));
    }

    static void Hook() {
        auto hook = [](const char *signal, GType type, GSignalEmissionHook function) {
            g_type_class_ref(type);
            g_signal_add_emission_hook(g_signal_lookup(signal, type), 0, function, nullptr,
                                       nullptr);
        };
        hook("state-change", ATK_TYPE_OBJECT,
             [](GSignalInvocationHint *, guint, const GValue *values, gpointer) -> gboolean {
                 Record(Called(Source(values)) + " " + g_value_get_string(&values[1]) + "=" +
                        (g_value_get_boolean(&values[2]) ? "1" : "0"));
                 return TRUE;
             });
        hook("property-change", ATK_TYPE_OBJECT,
             [](GSignalInvocationHint *hint, guint, const GValue *values, gpointer) -> gboolean {
                 if (g_strcmp0(g_quark_to_string(hint->detail), "accessible-name") == 0)
                     Record(Called(Source(values)) + " named " +
                            atk_object_get_name(Source(values)));
                 return TRUE;
             });
        hook("children-changed", ATK_TYPE_OBJECT,
             [](GSignalInvocationHint *, guint, const GValue *values, gpointer) -> gboolean {
                 Record(Called(Source(values)) + " child added");
                 return TRUE;
             });
        g_type_default_interface_ref(ATK_TYPE_WINDOW);
        for (const char *signal : {"create", "activate", "deactivate"})
            g_signal_add_emission_hook(
                g_signal_lookup(signal, ATK_TYPE_WINDOW), 0,
                [](GSignalInvocationHint *hint, guint, const GValue *values, gpointer) -> gboolean {
                    GSignalQuery query;
                    g_signal_query(hint->signal_id, &query);
                    Record(Called(Source(values)) + " " + query.signal_name);
                    return TRUE;
                },
                nullptr, nullptr);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        atk_add_focus_tracker([](AtkObject *object) { Record("focus " + Called(object)); });
        G_GNUC_END_IGNORE_DEPRECATIONS
    }

    static inline Tree *current = nullptr;
    AccessibleTree tree_;
};

bool Has(AtkObject *object, AtkStateType state) {
    AtkStateSet *states = atk_object_ref_state_set(object);
    const bool has = atk_state_set_contains_state(states, state) != FALSE;
    g_object_unref(states);
    return has;
}

TEST(AccessibleTree, ShowsTheFormOnceDescribedWithItsActivationAndFocusAsNews) {
    Tree tree;
    EXPECT_EQ(atk_object_get_n_accessible_children(tree.tree().Root()), 0);
    tree.Describe(StartedForm());
    EXPECT_EQ(tree.events,
              (std::vector<std::string>{"threaddemo child added", "Form1 create", "Form1 active=1",
                                        "Form1 activate", "Button1 focused=1", "focus Button1"}));
    ASSERT_EQ(atk_object_get_n_accessible_children(tree.frame), 6);
    EXPECT_STREQ(atk_object_get_name(tree.frame), "Form1");
    EXPECT_EQ(atk_object_get_role(tree.frame), ATK_ROLE_FRAME);
    EXPECT_STREQ(atk_object_get_name(tree.buttons[2]), "Приостановить");
    EXPECT_EQ(atk_object_get_role(tree.buttons[2]), ATK_ROLE_PUSH_BUTTON);
    EXPECT_EQ(atk_object_get_index_in_parent(tree.buttons[2]), 2);
    EXPECT_EQ(atk_object_get_parent(tree.buttons[2]), tree.frame);
    EXPECT_EQ(atk_object_get_role(tree.count), ATK_ROLE_STATUSBAR);
    EXPECT_TRUE(Has(tree.buttons[0], ATK_STATE_FOCUSED));
    EXPECT_FALSE(Has(tree.buttons[1], ATK_STATE_FOCUSED));
    EXPECT_TRUE(Has(tree.frame, ATK_STATE_ACTIVE));
}

// What a new description sets off, and in which order.
struct Change {
    const char *name;
    std::function<void(FormDescription &)> change;
    std::vector<std::string> events;
};

void PrintTo(const Change &c, std::ostream *os) {
    *os << c.name;
}

class Changes : public testing::TestWithParam<Change> {};

TEST_P(Changes, AreToldAsEventsInOrder) {
    Tree tree;
    FormDescription form = StartedForm();
    tree.Describe(form);
    tree.events.clear();
    GetParam().change(form);
    tree.Describe(form);
    EXPECT_EQ(tree.events, GetParam().events);
}

INSTANTIATE_TEST_SUITE_P(
    AccessibleTree, Changes,
    testing::Values(Change{"Nothing", [](FormDescription &) {}, {}},
                    Change{"TabToTheNextButton",
                           [](FormDescription &f) {
                               f.buttons[0].focused = false;
                               f.buttons[1].focused = true;
                           },
                           {"Button1 focused=0", "Button2 focused=1", "focus Button2"}},
                    // Button1 clicked: it disables itself and the window takes the focus.
                    Change{"AButtonDisablesItselfAndTheWindowTakesTheFocus",
                           [](FormDescription &f) {
                               f.buttons[0].enabled = false;
                               f.buttons[0].focused = false;
                               f.focused = true;
                           },
                           {"Button1 enabled=0", "Button1 sensitive=0", "Button1 focused=0"}},
                    Change{"AnotherWindowTakesTheFocus",
                           [](FormDescription &f) {
                               f.active = false;
                               f.buttons[0].focused = false;
                           },
                           {"Button1 focused=0", "Form1 active=0", "Form1 deactivate"}},
                    Change{"Minimised",
                           [](FormDescription &f) {
                               f.showing = false;
                               for (auto &b : f.buttons)
                                   b.showing = false;
                           },
                           {"Form1 visible=0", "Form1 showing=0", "Button1 showing=0",
                            "Button2 showing=0", "Button3 showing=0", "Button4 showing=0"}},
                    Change{"ACaptionChanges",
                           [](FormDescription &f) { f.buttons[3].caption = "Дальше"; },
                           {"Button4 named Дальше"}}),
    [](const auto &info) { return std::string(info.param.name); });

// A button that disables itself leaves the screen reader on it, greyed, as GTK does; once it is
// enabled again, the screen reader is told that the window itself has the focus, as the count
// having it, so that Tab back to the button is news to it. Leaving the window and coming back
// tells the focus anew.
TEST(AccessibleTree, TheFocusTheScreenReaderHearsOfWhenAButtonDisablesItself) {
    Tree tree;
    FormDescription form = StartedForm();
    tree.Describe(form);
    struct Step {
        const char *what;
        std::function<void(FormDescription &)> change;
        std::vector<std::string> events;
    };
    const Step steps[] = {
        {"Button1 disables itself",
         [](FormDescription &f) {
             f.buttons[0].enabled = f.buttons[0].focused = false;
             f.focused = true;
         },
         {"Button1 enabled=0", "Button1 sensitive=0", "Button1 focused=0"}},
        {"Tab while it is disabled",
         [](FormDescription &f) {
             f.focused = false;
             f.buttons[1].focused = true;
         },
         {"Button2 focused=1", "focus Button2"}},
        {"Button2 disables itself too", // as a run on the GUI thread would, for the example
         [](FormDescription &f) {
             f.buttons[1].enabled = f.buttons[1].focused = false;
             f.focused = true;
         },
         {"Button2 enabled=0", "Button2 sensitive=0", "Button2 focused=0"}},
        {"both enabled again",
         [](FormDescription &f) { f.buttons[0].enabled = f.buttons[1].enabled = true; },
         {"Button1 enabled=1", "Button1 sensitive=1", "Button2 enabled=1", "Button2 sensitive=1",
          "count focused=1", "focus count"}},
        {"Tab to Button2, which the screen reader heard of last",
         [](FormDescription &f) {
             f.focused = false;
             f.buttons[1].focused = true;
         },
         {"count focused=0", "Button2 focused=1", "focus Button2"}},
        {"away",
         [](FormDescription &f) { f.active = f.buttons[1].focused = false; },
         {"Button2 focused=0", "Form1 active=0", "Form1 deactivate"}},
        {"back",
         [](FormDescription &f) { f.active = f.buttons[1].focused = true; },
         {"Form1 active=1", "Form1 activate", "Button2 focused=1", "focus Button2"}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        tree.events.clear();
        step.change(form);
        tree.Describe(form);
        EXPECT_EQ(tree.events, step.events);
    }
    // A screen reader that begins to listen hears where the focus is, as on an activation.
    tree.events.clear();
    tree.tree().AnnounceFocus();
    EXPECT_EQ(tree.events, (std::vector<std::string>{"Form1 active=1", "Form1 activate",
                                                     "Button2 focused=1", "focus Button2"}));
}

TEST(AccessibleTree, ButtonsAskTheGuiThreadOnlyWhenEnabledAndShown) {
    Tree tree;
    FormDescription form = StartedForm();
    form.buttons[2].enabled = false;
    tree.Describe(form);
    EXPECT_TRUE(atk_action_do_action(ATK_ACTION(tree.buttons[0]), 0));
    EXPECT_TRUE(atk_component_grab_focus(ATK_COMPONENT(tree.buttons[3])));
    // A disabled button does nothing, and says so.
    EXPECT_FALSE(atk_action_do_action(ATK_ACTION(tree.buttons[2]), 0));
    EXPECT_FALSE(atk_component_grab_focus(ATK_COMPONENT(tree.buttons[2])));
    EXPECT_FALSE(atk_action_do_action(ATK_ACTION(tree.buttons[0]), 1)) << "there is one action";
    EXPECT_EQ(tree.requests, (std::vector<Request>{{0x400001, ButtonRequest::Click, 0},
                                                   {0x400001, ButtonRequest::Focus, 3}}));
    EXPECT_EQ(atk_action_get_n_actions(ATK_ACTION(tree.buttons[2])), 1);
    EXPECT_STREQ(atk_action_get_name(ATK_ACTION(tree.buttons[2]), 0), "click");

    // Before the window is shown there is nowhere to send a request.
    form.window = 0;
    tree.Describe(form);
    EXPECT_FALSE(atk_action_do_action(ATK_ACTION(tree.buttons[0]), 0));
    EXPECT_EQ(tree.requests.size(), 2U);
}

TEST(AccessibleTree, PlacesAreOnTheScreenInTheWindowOrInTheParent) {
    Tree tree;
    tree.Describe(StartedForm());
    struct Place {
        AtkObject *object;
        AtkCoordType coordinates;
        AtkRectangle expected;
    };
    for (const Place &place : {
             Place{tree.frame, ATK_XY_SCREEN, {402, 345, 406, 96}},
             Place{tree.frame, ATK_XY_PARENT, {402, 345, 406, 96}},
             Place{tree.buttons[3], ATK_XY_SCREEN, {403 + 304, 365 + 32, 89, 25}},
             Place{tree.buttons[3], ATK_XY_WINDOW, {304, 32, 89, 25}},
             Place{tree.buttons[3], ATK_XY_PARENT, {1 + 304, 20 + 32, 89, 25}},
         }) {
        AtkRectangle got{};
        atk_component_get_extents(ATK_COMPONENT(place.object), &got.x, &got.y, &got.width,
                                  &got.height, place.coordinates);
        EXPECT_EQ(std::vector({got.x, got.y, got.width, got.height}),
                  std::vector({place.expected.x, place.expected.y, place.expected.width,
                               place.expected.height}))
            << atk_object_get_name(place.object) << " in coordinates " << place.coordinates;
    }
}

// The count reads what was drawn when asked, and is announced only when told of a moment, and
// then only with what changed.
TEST(AccessibleTree, TheCountReadsTheDrawnNumberAndAnnouncesOnlyChanges) {
    Tree tree;
    tree.Describe(StartedForm());
    tree.events.clear();
    DrawnTextSlot run(tree.board);
    run.Open(6, 13);
    run.Drawn(10, 10, "1234", 4);
    EXPECT_STREQ(atk_object_get_name(tree.count), "1234");
    gchar *text = atk_text_get_text(ATK_TEXT(tree.count), 0, -1);
    EXPECT_STREQ(text, "1234");
    g_free(text);
    EXPECT_EQ(atk_text_get_character_count(ATK_TEXT(tree.count)), 4);
    AtkRectangle place{};
    atk_component_get_extents(ATK_COMPONENT(tree.count), &place.x, &place.y, &place.width,
                              &place.height, ATK_XY_WINDOW);
    EXPECT_EQ(std::vector({place.x, place.y, place.width, place.height}),
              std::vector({10, 10, 24, 13}));
    EXPECT_TRUE(Has(tree.count, ATK_STATE_BUSY));
    EXPECT_TRUE(Has(tree.count, ATK_STATE_TRANSIENT));
    EXPECT_TRUE(tree.events.empty()) << "an event without a moment";

    tree.tree().AnnounceCount(false);
    EXPECT_EQ(tree.events, (std::vector<std::string>{"count busy=1", "count named 1234"}));
    tree.events.clear();
    run.Drawn(10, 10, "1235", 4);
    run.Parked();
    tree.tree().AnnounceCount(true);
    tree.tree().AnnounceCount(false);
    // The number a suspended worker stands at shows as a notification, once.
    EXPECT_EQ(tree.events, (std::vector<std::string>{"count busy=0", "count named 1235",
                                                     "notice named 1235", "notice showing=1"}));
    EXPECT_FALSE(Has(tree.count, ATK_STATE_BUSY));
    EXPECT_TRUE(Has(tree.notice, ATK_STATE_SHOWING));
    tree.events.clear();
    run.Resumed();
    run.Drawn(10, 10, "4000000", 7);
    tree.tree().AnnounceCount(false);
    run.Close();
    tree.tree().AnnounceCount(true);
    EXPECT_EQ(tree.events, (std::vector<std::string>{"count busy=1", "count named 4000000",
                                                     "count busy=0", "notice showing=0",
                                                     "notice named 4000000", "notice showing=1"}));
}

// While a run counts, a screen reader's questions one after another (the name, then the text)
// give the number of the first, a moment ago; later ones, the number of their own moment.
TEST(AccessibleTree, TheCountsNameAndTextAgreeWithinAMoment) {
    Tree tree;
    tree.Describe(StartedForm());
    DrawnTextSlot run(tree.board);
    run.Open(6, 13);
    run.Drawn(10, 10, "1234", 4);
    EXPECT_STREQ(atk_object_get_name(tree.count), "1234");
    run.Drawn(10, 10, "1235", 4);
    gchar *text = atk_text_get_text(ATK_TEXT(tree.count), 0, -1);
    EXPECT_STREQ(text, "1234");
    g_free(text);
    std::this_thread::sleep_for(AccessibleTree::CountMoment + std::chrono::milliseconds(10));
    EXPECT_STREQ(atk_object_get_name(tree.count), "1235");
    // Once the run stands, the number is the one it stands at at once.
    run.Drawn(10, 10, "1236", 4);
    run.Parked();
    EXPECT_STREQ(atk_object_get_name(tree.count), "1236");
    run.Close();
}

} // namespace
