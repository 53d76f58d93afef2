/*
 * Runs a native save dialog on behalf of another thread. run_save_dialog puts a copy of the
 * request and a promise into a Pending, passes it to run_on_main through the main context and
 * blocks on the future. run_on_main takes over the Pending, shows the dialog and fulfils the
 * promise, which wakes the caller.
 */
#include "platform/desktop/SaveDialog.h"

#include <future>
#include <memory>

#include <gtk/gtk.h>

namespace platform::desktop {

namespace {

using Answer = platform::Result<std::optional<std::string>, std::string>;

struct Pending {
    SaveDialogRequest request;
    std::promise<Answer> done;
};

// The active top-level window owns the dialog; the calling window is the one
// the user just clicked in.
GtkWindow* active_window()
{
    GtkWindow* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
        if (gtk_window_is_active(GTK_WINDOW(l->data))) {
            found = GTK_WINDOW(l->data);
            break;
        }
    // Frees just the list; the windows belong to GTK.
    g_list_free(all);
    return found;
}

gboolean run_on_main(gpointer data)
{
    std::unique_ptr<Pending> p(static_cast<Pending*>(data));
    GtkFileChooserNative* chooser
        = gtk_file_chooser_native_new(nullptr, active_window(), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, p->request.filter_name.c_str());
    for (const auto& ext : p->request.extensions)
        gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    // The chooser takes the new filter's floating reference, so there is nothing to unref.
    gtk_file_chooser_add_filter(fc, filter);
    gtk_file_chooser_set_current_name(fc, p->request.proposed_name.c_str());
    // An empty optional is the answer for a cancelled dialog.
    Answer answer = std::optional<std::string> {};
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        // GTK gives no filename when the choice has no local path; the URI then goes into the
        // error text.
        if (char* f = gtk_file_chooser_get_filename(fc)) {
            answer = std::optional<std::string>(f);
            g_free(f);
        } else {
            char* uri = gtk_file_chooser_get_uri(fc);
            answer = platform::err(std::string("not a local file: ") + (uri ? uri : "(none)"));
            g_free(uri);
        }
    }
    g_object_unref(chooser);
    p->done.set_value(std::move(answer));
    return G_SOURCE_REMOVE;
}

} // namespace

platform::Result<std::optional<std::string>, std::string> run_save_dialog(const SaveDialogRequest& request)
{
    auto pending = std::make_unique<Pending>();
    pending->request = request;
    // Fetched before release(), since pending no longer gives access afterwards.
    auto answer = pending->done.get_future();
    g_main_context_invoke(g_main_context_default(), run_on_main, pending.release());
    return answer.get();
}

} // namespace platform::desktop
