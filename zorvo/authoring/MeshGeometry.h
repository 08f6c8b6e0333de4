#pragma once

#include <cstdint>

#include <zorvo/authoring/EditableFigureRecords.h>
#include <zorvo/Export.h>

namespace zorvo {

// Makes vertices with identical data (all stride words) share the index of the first of them and
// returns how many indexed vertices were found equal to an earlier one. The vertex data is not
// compacted: merged vertices stay in the buffer, unreferenced. Works on 32-bit indices only: a
// mesh with 16-bit indices, an index >= numVertices or buffers shorter than the counts say is
// left unchanged with a result of 0 (logged).
ZORVO_API uint32_t geomMergeIdenticalVertexes(EditableMesh& mesh);

// Turns polygons into triangle fans. `polygons` holds runs of vertex indices, each ended by -1;
// the list ends with an empty run (a -1 right after a run's -1); a -1 at the very start is
// skipped. A run of m vertices gives the m - 2 triangles (first, previous, current). The
// 3 x *numTriangles indices are allocated with malloc (the caller frees them with free); null
// when there are none or memory runs out (logged).
ZORVO_API void geomTriangulatePolygons(const int32_t* polygons, uint32_t** triangles,
                                       uint32_t* numTriangles);

} // namespace zorvo
