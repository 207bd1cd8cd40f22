/* The yardstick for the desktop app's start-up, memory and bridge round trip:
 * the least a GTK 3 + WebKitGTK 4.1 program does to show a page and answer it.
 * It opens a 1180x760 window, loads a small page from its own scheme and has
 * the page post one script message at DOMContentLoaded, the way the app's page
 * makes its first command call. Every message is answered with a reply, as the
 * app's bridge answers its page, so the page's postMessage resolves.
 *
 * With VELMORA_STARTUP_TRACE set it prints the same start-up marks as the app,
 * "velmora-startup <CLOCK_MONOTONIC microseconds> <phase>", on stderr.
 * With VELMORA_BENCH_SCRIPT set, the page runs that script once loaded; a
 * message "result <text>" from it is printed on stdout and ends the program. */

#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

static gboolean tracing;

static void mark(const char* phase) {
  if (!tracing) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  fprintf(stderr, "velmora-startup %lld %s\n", (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000, phase);
}

static const char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title>"
    "<script>document.addEventListener('DOMContentLoaded', () => "
    "window.webkit.messageHandlers.bare.postMessage('ready'));</script></head>"
    "<body><h1>Bare web view</h1><p>The yardstick page.</p></body></html>";

static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, NULL);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  (void)manager;
  static gboolean first = TRUE;
  GApplication* app = G_APPLICATION(data);
  if (first) mark("first-command");
  first = FALSE;
  gchar* text = jsc_value_to_string(value);
  if (g_str_has_prefix(text, "result ")) {
    printf("%s\n", text + strlen("result "));
    fflush(stdout);
    g_application_quit(app);
  }
  g_free(text);
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event == WEBKIT_LOAD_COMMITTED) mark("page-committed");
  if (event == WEBKIT_LOAD_FINISHED) mark("page-loaded");
}

static void on_activate(GtkApplication* app, gpointer data) {
  (void)data;
  const char* bench_script = getenv("VELMORA_BENCH_SCRIPT");
  mark("gtk-started");
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bare", on_scheme_request, NULL, NULL);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message), app);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", NULL);
  if (bench_script != NULL) {
    WebKitUserScript* script = webkit_user_script_new(bench_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, NULL, NULL);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, NULL));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);

  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "Bare web view");
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 760);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  mark("window-shown");
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://page/");
}

int main(int argc, char** argv) {
  tracing = getenv("VELMORA_STARTUP_TRACE") != NULL;
  mark("main");
  GtkApplication* app = gtk_application_new("com.velmora.BareWebView", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), NULL);
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}
