#include "printer/PrinterFont.h"

namespace PrinterFont {

void Select(cairo_t* cr, bool bold, bool italic)
{
    cairo_select_font_face(cr, "DejaVu Sans Mono", italic ? CAIRO_FONT_SLANT_OBLIQUE : CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
}

double AdvancePerPoint()
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(surface);
    Select(cr, false, false);
    cairo_set_font_size(cr, 100);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, "M", &extents);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return extents.x_advance > 0 ? extents.x_advance / 100 : 0.6;
}

void Scale(cairo_t* cr, double advancePerPoint, double width, double height)
{
    cairo_matrix_t matrix;
    cairo_matrix_init_scale(&matrix, width / advancePerPoint, height);
    cairo_set_font_matrix(cr, &matrix);
}

} // namespace PrinterFont
