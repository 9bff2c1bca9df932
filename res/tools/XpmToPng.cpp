// SPDX-License-Identifier: GPL-3.0-or-later
// Build-time tool: writes an XPM image of the icon as the PNG that the desktop's icon theme expects.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s input.xpm output.png\n", argv[0]);
        return 2;
    }
    GError* error = nullptr;
    GdkPixbuf* image = gdk_pixbuf_new_from_file(argv[1], &error);
    if (!image) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error ? error->message : "cannot read");
        if (error) g_error_free(error);
        return 1;
    }
    gboolean saved = gdk_pixbuf_save(image, argv[2], "png", &error, nullptr);
    g_object_unref(image);
    if (!saved) {
        std::fprintf(stderr, "%s: %s\n", argv[2], error ? error->message : "cannot write");
        if (error) g_error_free(error);
        return 1;
    }
    return 0;
}
