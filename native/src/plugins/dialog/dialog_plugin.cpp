/*
 * Answers the page's `open`, `save` and `message` commands with GTK dialogs, or with prepared
 * answers in an automation run. `handle` checks the arguments and passes the call on. A dialog is
 * shown without waiting for it, so the responder moves into a heap context and the response
 * handler sends the reply later from the main loop. File dialogs and prepared paths both end in
 * `picked_reply`, so a test run gives the page replies of the same form.
 */
#include "plugins/dialog/dialog_plugin.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "base/text.h"
#include "plugins/common/args.h"
#include "plugins/common/main_window.h"
#include "plugins/dialog/answers.h"
#include "plugins/fs/picked_paths.h"
#include "plugins/page/page_scripts.h"
#include "shell/app.h"

namespace qvn::plugins {

namespace {

using shell::App;
using shell::Json;
using shell::Request;
using shell::Responder;
using shell::ScopeSet;

std::string route_of(std::string_view command) { return "plugin:dialog|" + std::string(command); }

std::string downloads_folder() { return std::string(g_get_home_dir()) + "/Downloads"; }

// For optional texts where a wrong type is no error: a missing key, a number or a null all give
// `fallback`.
std::string text_or(const Json& object, const char* key, std::string fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Admits the picked paths (as folders too when the folder dialog picked them) and turns them into
// the reply.
Json picked_reply(App& app, const std::vector<std::string>& paths, bool multiple,
                  bool folders = false) {
  for (const auto& p : paths) {
    // Admitted before the reply is built, so the page never learns of a picked path that is not
    // yet admitted.
    picked_paths(app).admit(p);
    if (folders) picked_paths(app).admit_folder(p);
  }
  // An empty choice is null even with `multiple`. Otherwise the one path "/a" is answered as the
  // text "/a", or as a list holding "/a" when `multiple` is set.
  if (paths.empty()) return nullptr;
  if (!multiple) return paths.front();
  return paths;
}

// What the answer needs after `open` or `save` has returned. It is made with `new` when the dialog
// is set up and freed by `on_file_response`; `app` is only borrowed and must outlive the dialog.
struct FileDialog {
  App* app;
  Responder reply;
  bool multiple;
  bool folders;
};

void on_file_response(GtkDialog* dialog, gint response, gpointer data) {
  // Takes the context over, so it is freed when the handler ends. The dialog is destroyed below,
  // which keeps a second response from reaching the freed context.
  std::unique_ptr<FileDialog> ctx(static_cast<FileDialog*>(data));
  std::vector<std::string> paths;
  // Cancelling or closing the dialog arrives as another response and leaves the list empty, which
  // is replied as null.
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* l = names; l; l = l->next) paths.emplace_back(static_cast<char*>(l->data));
    // GTK hands over both the list and the names in it; the names have been copied into `paths` by
    // now.
    g_slist_free_full(names, g_free);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  ctx->reply.ok_json(picked_reply(*ctx->app, paths, ctx->multiple, ctx->folders));
}

struct MessageDialog {
  Responder reply;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<MessageDialog> ctx(static_cast<MessageDialog*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // Closing the dialog without pressing a button counts as a refusal, like Cancel.
  ctx->reply.ok_json(response == GTK_RESPONSE_OK);
}

class DialogPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "dialog"; }

  std::vector<std::string> page_scripts() const override {
    return {std::string(kDialogPageScript)};
  }

  void start(App& app) override {
    // Decided once at start-up. Without a value here, each command shows a real dialog.
    answers_ = PreparedAnswers::from_environment(app.options().automation);
  }

  bool handle(App& app, std::string_view command, Request& request, const ScopeSet&,
              Responder& reply) override {
    // False is returned only for a command this plugin does not have. A call with bad arguments is
    // still handled: its error is sent and true is returned.
    if (command != "open" && command != "save" && command != "message") return false;
    const std::string route = route_of(command);
    auto args = object_args(request, route);
    if (!args) return reply.error(args.error()), true;
    // `message` finds its fields at the top level of the arguments, while the file dialogs find
    // theirs in the nested `options`.
    if (command == "message") return message(route, *args, reply), true;

    // Missing and null options both end up as an empty object, so `open` and `save` can look keys
    // up without checking for one.
    Json options = args->value("options", Json::object());
    if (!options.is_object() && !options.is_null()) {
      return reply.error(arg_error(route, "options", "an object")), true;
    }
    if (options.is_null()) options = Json::object();
    if (command == "open") return open(app, route, options, reply), true;
    return save(app, route, options, reply), true;
  }

 private:
  void open(App& app, const std::string& route, const Json& options, Responder& reply) {
    auto directory = bool_arg(options, "directory", false, route);
    auto multiple = bool_arg(options, "multiple", false, route);
    if (!directory) return reply.error(directory.error());
    if (!multiple) return reply.error(multiple.error());
    if (answers_) {
      auto answer = answers_->next();
      if (!answer) return reply.error(answer.error());
      // Null, or an answer of another kind, leaves the list empty and so stands for a cancelled
      // dialog; elements of a list that are not texts are skipped.
      std::vector<std::string> paths;
      if (answer->is_string()) paths.push_back(answer->get<std::string>());
      if (answer->is_array()) {
        for (const Json& p : *answer) {
          if (p.is_string()) paths.push_back(p.get<std::string>());
        }
      }
      return reply.ok_json(picked_reply(app, paths, *multiple, *directory));
    }
    const std::string title =
        text_or(options, "title", *directory ? "Choose a folder" : "Open a file");
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.c_str(), main_window(),
        *directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        "_Cancel", GTK_RESPONSE_CANCEL, *directory ? "_Choose" : "_Open", GTK_RESPONSE_ACCEPT,
        nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), *multiple);
    // Limits the choice to local files, because the reply is made of file system paths.
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    const std::string start = text_or(options, "defaultPath", "");
    // Honoured only for an absolute path to an existing folder; for anything else the chooser
    // picks its own starting place.
    if (!start.empty() && start.starts_with('/') && std::filesystem::is_directory(start)) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
    }
    // The responder is moved away here, so nothing after this line may answer through `reply`.
    auto* ctx = new FileDialog{&app, std::move(reply), *multiple, *directory};
    g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), ctx);
    gtk_widget_show(dialog);
  }

  void save(App& app, const std::string& route, const Json& options, Responder& reply) {
    auto default_path = options.find("defaultPath");
    // Checked separately because `text_or` would quietly treat a number as no path at all.
    if (default_path != options.end() && !default_path->is_null() && !default_path->is_string()) {
      return reply.error(arg_error(route, "defaultPath", "a text"));
    }
    // Only the last part of the path is kept: "/x/a.pdf" suggests "a.pdf". The folder part does
    // not choose where the dialog opens.
    const std::string name = suggested_file_name(text_or(options, "defaultPath", ""));
    if (answers_) {
      auto answer = answers_->next();
      if (!answer) return reply.error(answer.error());
      std::vector<std::string> paths;
      if (answer->is_string()) paths.push_back(answer->get<std::string>());
      // The folder "/tmp/t" with the suggested name "a.pdf" gives "/tmp/t/a.pdf"; without a name
      // there is no file to point at, so that is an error.
      if (answer->is_object() && answer->contains("folder") && (*answer)["folder"].is_string()) {
        if (name.empty()) return reply.error("no suggested name to save under");
        paths.push_back((*answer)["folder"].get<std::string>() + "/" + name);
      }
      return reply.ok_json(picked_reply(app, paths, false));
    }
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        text_or(options, "title", "Save").c_str(), main_window(), GTK_FILE_CHOOSER_ACTION_SAVE,
        "_Cancel", GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    // GTK asks before it accepts the name of an existing file, so an accepted path may already
    // exist with the user's consent to replace it.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    const std::string folder = downloads_folder();
    if (std::filesystem::is_directory(folder)) {
      gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    }
    if (!name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
    auto* ctx = new FileDialog{&app, std::move(reply), false, false};
    g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), ctx);
    gtk_widget_show(dialog);
  }

  void message(const std::string& route, const Json& args, Responder& reply) {
    auto text = args.find("message");
    if (text == args.end() || !text->is_string()) {
      return reply.error(arg_error(route, "message", "a text"));
    }
    const std::string buttons = text_or(args, "buttons", "");
    // A cancel label asks for two buttons whatever `buttons` says; without one, only "OkCancel"
    // and "YesNo" do.
    const bool two = args.contains("cancelLabel") && args["cancelLabel"].is_string()
                         ? true
                         : buttons == "OkCancel" || buttons == "YesNo";
    if (answers_) {
      auto answer = answers_->next();
      if (!answer) return reply.error(answer.error());
      // True, "Ok" and "OK" confirm; any other text or kind of value, null included, counts as
      // Cancel.
      const bool ok = answer->is_boolean()  ? answer->get<bool>()
                      : answer->is_string() ? (answer->get<std::string>() == "Ok" ||
                                               answer->get<std::string>() == "OK")
                                            : false;
      return reply.ok_json(ok);
    }
    const std::string kind = text_or(args, "kind", "info");
    // An explicit warning or error decides the type first; otherwise two buttons make the dialog a
    // question, and a single one makes it a notice.
    const GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                                : kind == "error" ? GTK_MESSAGE_ERROR
                                : two             ? GTK_MESSAGE_QUESTION
                                                  : GTK_MESSAGE_INFO;
    // The text goes in as the argument of "%s", so a percent sign in the page's message is shown
    // as it is and not read as a format.
    GtkWidget* dialog =
        gtk_message_dialog_new(main_window(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                               text->get_ref<const std::string&>().c_str());
    const std::string title = text_or(args, "title", "");
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    if (two) {
      gtk_dialog_add_button(GTK_DIALOG(dialog), text_or(args, "cancelLabel", "Cancel").c_str(),
                            GTK_RESPONSE_CANCEL);
    }
    gtk_dialog_add_button(GTK_DIALOG(dialog), text_or(args, "okLabel", "OK").c_str(),
                          GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // The context belongs to `on_message_response` from here on, which frees it after replying.
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response),
                     new MessageDialog{std::move(reply)});
    gtk_widget_show(dialog);
  }

  // Its position advances across all three commands, so the prepared list must follow the order in
  // which the run asks for dialogs, whatever their kind.
  std::optional<PreparedAnswers> answers_;
};

}  // namespace

// Cuts at the last slash or backslash, so "C:\docs\a.pdf" gives "a.pdf" and a path ending in a
// slash leaves no name. The two dot names are tested after the cleaning, on the name that would
// really be used, and give an empty result because they stand for folders.
std::string suggested_file_name(std::string_view default_path) {
  const auto cut = default_path.find_last_of("/\\");
  std::string_view base =
      cut == std::string_view::npos ? default_path : default_path.substr(cut + 1);
  std::string name = base::without_name_controls(base);
  if (name == "." || name == "..") return {};
  return name;
}

std::unique_ptr<shell::Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace qvn::plugins
