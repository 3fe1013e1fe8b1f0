#pragma once

#include <cairo.h>

// The printers' face: DejaVu Sans Mono, found through fontconfig by cairo, with
// exact (unhinted) metrics, so that a run of characters advances by exactly the
// pitch it was scaled to on every surface.
namespace PrinterFont {

// Selects the face in the style on cr and switches hinting off.
void Select(cairo_t* cr, bool bold, bool italic);
// The face's advance at a size of one point (0.6 when it reports none).
double AdvancePerPoint();
// Scales the selected face (of that advance) so that a character is width
// wide and height high.
void Scale(cairo_t* cr, double advancePerPoint, double width, double height);

} // namespace PrinterFont
