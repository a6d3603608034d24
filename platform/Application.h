// The application object: start-up, the event loop and the end of the program.
#pragma once

#include "Forms.h"

#include <string>
#include <string_view>

// The title a program gets from its file: the name without directory, cut at its first '.', every
// letter after the first in lower case.
std::string TitleFromProgramPath(std::string_view Path);

class TApplication : public TComponent {
public:
    TApplication();

    std::string Title;
    TForm *MainForm = nullptr;

    void Initialize();

    // Creates a form of class Form from its stored layout and stores it in Reference. The first
    // form created becomes the main form. A layout that does not fit ends the program with a
    // message naming the file, the line and what is wrong.
    template <class Form> void CreateForm(Form *&Reference);

    // Shows the main form and runs the event loop until it is closed.
    void Run();

private:
    void AddForm(TForm *Form, std::string_view Layout, const char *LayoutName,
                 const TForm::Bindings &Binding);
};

extern TApplication *Application;

template <class Form> void TApplication::CreateForm(Form *&Reference) {
    Form *form = new Form;
    Reference = form;
    const TFormClass<Form> &cls = Form::ClassInfo;
    TForm::Bindings binding;
    binding.className = cls.ClassName;
    for (const auto &[name, field] : cls.Fields)
        binding.fieldNames.emplace_back(name);
    binding.bindField = [form, &cls](const std::string &name, TButton *control) {
        for (const auto &[fieldName, field] : cls.Fields)
            if (name == fieldName)
                form->*field = control;
    };
    binding.findHandler = [form, &cls](const std::string &name, TNotifyEvent &handler) {
        for (const auto &[handlerName, method] : cls.Handlers) {
            if (name == handlerName) {
                handler = [form, method = method](TObject *Sender) { (form->*method)(Sender); };
                return true;
            }
        }
        return false;
    };
    AddForm(form, cls.Layout, cls.LayoutName, binding);
}
