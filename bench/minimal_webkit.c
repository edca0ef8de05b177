/* The floor of the benchmarks: the smallest WebKitGTK program that opens a page in the same kind
 * of window as the program (undecorated, maximized, 1440 x 900 restored, transparent web view).
 *
 *   minimal_webkit PAGE.html REPORT_URL
 *     Start-up: the page's command bridge is a stub whose every call is a request to REPORT_URL,
 *     so that the page's first command call is seen the same way as the program's.
 *   minimal_webkit --answered PAGE.html ANSWER_URL
 *     As above, but each call is answered with the JSON that ANSWER_URL replies to it, so that the
 *     page goes on to the screen the answers lead to.
 *   minimal_webkit --roundtrip URL ANSWER
 *     Command round trip: the page at URL gets a command bridge whose every call goes to a bare
 *     script-message handler of the page's own world, which replies ANSWER (JSON text) at once. */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static gboolean reply_at_once(WebKitUserContentManager* manager,
                              JSCValue* message,
                              WebKitScriptMessageReply* reply,
                              gpointer answer) {
  (void)manager;
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), answer);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

int main(int argc, char** argv) {
  if (argc < 3)
    return 2;
  gtk_init(&argc, &argv);
  const gboolean roundtrip = strcmp(argv[1], "--roundtrip") == 0;
  const gboolean answered = strcmp(argv[1], "--answered") == 0;
  if ((roundtrip || answered) && argc < 4)
    return 2;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  gchar* script;
  gchar* uri;
  if (roundtrip) {
    script = g_strdup(
        "window.__TIVENZA_IPC__={invoke:(c,a)=>window.webkit.messageHandlers.floor"
        ".postMessage(JSON.stringify({c,a})).then(JSON.parse)};");
    g_signal_connect(content, "script-message-with-reply-received::floor",
                     G_CALLBACK(reply_at_once), argv[3]);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", NULL);
    uri = g_strdup(argv[2]);
  } else if (answered) {
    script = g_strdup_printf(
        "window.__TIVENZA_APP__={version:\"0.4.6\"};"
        "window.__TIVENZA_IPC__={invoke:(c,a)=>fetch('%s?c='+encodeURIComponent(c),"
        "{method:'POST',body:JSON.stringify(a||{})}).then((r)=>r.json())};",
        argv[3]);
    uri = g_filename_to_uri(argv[2], NULL, NULL);
  } else {
    script = g_strdup_printf(
        "window.__TIVENZA_APP__={version:\"0.4.6\"};"
        "window.__TIVENZA_IPC__={invoke:(c)=>fetch('%s?c='+encodeURIComponent(c),"
        "{method:'POST',mode:'no-cors'}).then(()=>new Promise(()=>{}))};",
        argv[2]);
    uri = g_filename_to_uri(argv[1], NULL, NULL);
  }
  webkit_user_content_manager_add_script(
      content, webkit_user_script_new(script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  GdkRGBA bg = {7 / 255.0, 8 / 255.0, 12 / 255.0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &bg);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_window_maximize(GTK_WINDOW(window));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  gtk_main();
  return 0;
}
