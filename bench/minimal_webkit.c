/* The floor for the start-up benchmark: the smallest WebKitGTK program that opens the start page
 * in the same kind of window (undecorated, maximized, 1440 x 900 restored, transparent web view).
 * Its page bridge is a stub whose every call is a request to the benchmark's server, so the
 * page's first command call is seen the same way as the real program's.
 *
 *   minimal_webkit PAGE.html REPORT_URL */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  if (argc < 3)
    return 2;
  gtk_init(&argc, &argv);
  gchar* script = g_strdup_printf(
      "window.__TIVENZA_APP__={version:\"0.4.6\"};"
      "window.__TIVENZA_IPC__={invoke:(c)=>fetch('%s?c='+encodeURIComponent(c),"
      "{method:'POST',mode:'no-cors'}).then(()=>new Promise(()=>{}))};",
      argv[2]);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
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
  gchar* uri = g_filename_to_uri(argv[1], NULL, NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  gtk_main();
  return 0;
}
