// The application object: start-up, the event loop and the end of the program.
#pragma once

#include "Forms.h"

#include <string>
#include <string_view>

// The title a program gets from its file: the name without directory, cut at its first '.', every
// letter after the first in lower case.
std::string TitleFromProgramPath(std::string_view path);

class TApplication : public TComponent {
public:
    TApplication();

    std::string Title;
    TForm *MainForm = nullptr;

    // Opens the display and prepares for its loss.
    void Initialize();

    // Creates a form of class Form from its stored layout and stores it in reference. The first
    // form created becomes the main form. A layout that does not fit ends the program with a
    // message naming the file, the line and what is wrong.
    template <class Form> void CreateForm(Form *&reference);

    // Shows the main form and runs the event loop until it is closed.
    void Run();

private:
    // Ends the program, saying what in the layout does not fit.
    [[noreturn]] static void RefuseLayout(const ELayoutError &error);
    void AddForm(TForm *form, std::string_view layout, const char *layoutName,
                 const LayoutBindings &bindings);
};

extern TApplication *Application;

template <class Form> void TApplication::CreateForm(Form *&reference) {
    Form *form = new Form;
    reference = form;
    const TFormClass<Form> &cls = Form::ClassInfo;
    LayoutBindings bindings;
    bindings.className = cls.ClassName;
    for (const auto &[name, field] : cls.Fields)
        bindings.fieldNames.emplace_back(name);
    bindings.bindField = [form, &cls](const std::string &name, TButton *control) {
        for (const auto &[fieldName, field] : cls.Fields)
            if (name == fieldName)
                form->*field = control;
    };
    bindings.findHandler = [form, &cls](const std::string &name, TNotifyEvent &handler) {
        for (const auto &[handlerName, method] : cls.Handlers) {
            if (name == handlerName) {
                handler = [form, method = method](TObject *sender) { (form->*method)(sender); };
                return true;
            }
        }
        return false;
    };
    AddForm(form, cls.Layout, cls.LayoutName, bindings);
}
