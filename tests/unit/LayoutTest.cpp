/*
 * Reads form layouts from text and checks either the form that results or the exact error message.
 * FormReading supplies the form and the bindings that ReadLayout uses to hand over buttons and
 * look up handlers. The refused layouts are mostly made from GoodLayout by one replacement, so the
 * line numbers in the expected errors count its lines, and editing it shifts them.
 */
#include "Forms.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char *const GoodLayout = R"(object Main: TTestForm
  Left = 10
  Top = 20
  Width = 300
  Height = 90
  Caption = 'It''s a test'
  Color = clBtnFace
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  PixelsPerInch = 96
  TextHeight = 13
  object Second: TButton
    Left = 5
    Top = 6
    Width = 70
    Height = 25
    Caption = 'Второй'
    TabOrder = 1
    OnClick = SecondClick
  end
  object First: TButton
    Left = 100
    Top = 6
    Width = 70
    Height = 25
    Caption = 'Первый'
    TabOrder = 0
  end
end
)";

// A form with two published buttons and one handler, read from a layout text.
struct FormReading {
    TForm form;
    // Both pointers stay null until bindField is called; the form owns the buttons.
    TButton *first = nullptr;
    TButton *second = nullptr;
    int clicks = 0;

    // The callbacks capture this, and the click handler stays with the button after reading, so a
    // FormReading must not be copied or moved once it has read a layout.
    LayoutBindings Bindings() {
        LayoutBindings bindings;
        bindings.className = "TTestForm";
        bindings.fieldNames = {"First", "Second"};
        bindings.bindField = [this](const std::string &name, TButton *control) {
            (name == "First" ? first : second) = control;
        };
        // Returning false means there is no such handler, which surfaces as the "no handler named"
        // error.
        bindings.findHandler = [this](const std::string &name, TNotifyEvent &handler) {
            if (name != "SecondClick")
                return false;
            handler = [this](TObject *) { ++clicks; };
            return true;
        };
        return bindings;
    }

    void Read(const std::string &text) {
        form.ReadLayout(ParseLayout(text, "test.dfm"), Bindings());
    }

    // The error a layout causes, or "" when it is read.
    std::string ErrorOf(const std::string &text) {
        // Catches layout errors from parsing and from applying alike; an exception of another type
        // escapes and fails the test.
        try {
            Read(text);
        } catch (const ELayoutError &error) {
            return error.what();
        }
        return "";
    }
};

std::string Replace(std::string text, const std::string &from, const std::string &to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

} // namespace

TEST(Layout, SetsPropertiesBindsFieldsAndWiresHandlers) {
    FormReading reading;
    reading.Read(GoodLayout);
    // Binds by position, so the names must follow the order in which FormReading declares its
    // members.
    auto &[form, first, second, clicks] = reading;
    EXPECT_EQ(form.Name, "Main");
    EXPECT_EQ(form.Caption, "It's a test");
    EXPECT_EQ(form.Left, 10);
    EXPECT_EQ(form.Height, 90);
    // Stops the test here if a button was not bound, since both are dereferenced below.
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(std::string(first->Caption), "Первый");
    EXPECT_EQ(second->Left, 5);
    EXPECT_TRUE(first->Enabled);

    // Tab order, not the order in the file, decides the order of the buttons.
    ASSERT_EQ(form.Buttons().size(), 2u);
    EXPECT_EQ(form.Buttons()[0].get(), first);
    EXPECT_EQ(form.Buttons()[1].get(), second);

    second->Click();
    first->Click(); // no handler: nothing happens
    EXPECT_EQ(clicks, 1);
    second->Enabled = false;
    second->Click(); // a disabled button takes no click
    EXPECT_EQ(clicks, 1);
}

TEST(Layout, RefusesWhatDoesNotFitWithFileLineAndName) {
    const std::string good = GoodLayout;
    const struct {
        std::string layout;
        std::string error;
    } cases[] = {
        {Replace(good, "  Color = clBtnFace", "  Colour = clBtnFace"),
         "test.dfm:7: unknown property 'Colour' of TTestForm 'Main'"},
        {Replace(good, "Color = clBtnFace", "Color = clPurple"),
         "test.dfm:7: unknown value 'clPurple' for 'Color'"},
        {Replace(good, "Left = 10", "Left = ten"), "test.dfm:2: 'Left' needs a number"},
        {Replace(good, "Width = 300", "Width = -300"), "test.dfm:4: 'Width' is out of range: -300"},
        {Replace(good, "Caption = 'Второй'", "Caption = Второй"), "test.dfm:18: expected a value"},
        {Replace(good, "Caption = 'Второй'", "Caption = 'Второй"),
         "test.dfm:18: unterminated string"},
        {Replace(good, "OnClick = SecondClick", "OnClick = ThirdClick"),
         "test.dfm:20: no handler named 'ThirdClick' in TTestForm"},
        {Replace(good, "object Second: TButton", "object Third: TButton"),
         "test.dfm:13: no field named 'Third' in TTestForm"},
        {Replace(good, "object Second: TButton", "object Second: TEdit"),
         "test.dfm:13: unknown class 'TEdit' of 'Second'"},
        {Replace(good, "object Main: TTestForm", "object Main: TOtherForm"),
         "test.dfm:1: the form is of class 'TOtherForm', expected 'TTestForm'"},
        {Replace(good, "Font.Style = []", "Font.Style = [fsBlink]"),
         "test.dfm:10: unknown font style 'fsBlink'"},
        {Replace(good, "  TextHeight = 13\n", "  TextHeight = 13\n  TextHeight = 14\n"),
         "test.dfm:13: property 'TextHeight' is given twice"},
        {Replace(good, "    TabOrder = 0\n  end\n", "    TabOrder = 0\n"),
         "test.dfm:29: missing 'end' of object 'Main'"},
        {good + "end\n", "test.dfm:31: text after the end of the form"},
        {Replace(good, "Left = 10", "Left = 10 20"), "test.dfm:2: unexpected text '20'"},
        {"", "test.dfm:0: the layout is empty"},
    };
    for (const auto &c : cases) {
        // Each case gets its own form, so whatever a refused layout had already set cannot affect
        // the next one.
        FormReading fresh;
        EXPECT_EQ(fresh.ErrorOf(c.layout), c.error);
    }
}

TEST(Layout, EveryPublishedFieldNeedsItsObject) {
    std::string layout = GoodLayout;
    const auto from = layout.find("  object First");
    layout.erase(from, layout.find("  end\n", from) + 6 - from);
    EXPECT_EQ(FormReading().ErrorOf(layout),
              "test.dfm:1: field 'First' of TTestForm has no object in the layout");
}
