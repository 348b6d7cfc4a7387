// An operation run inside another reports into a slice of its parent's
// progress; an empty slice (from = to) keeps it quiet.
#pragma once

#include <cstdint>

#include "engine/Algorithm.h"

inline void NestOperation(CAlgorithm* parent, CAlgorithm* child, int32_t from, int32_t to) {
    child->m_pParent = parent;
    child->m_nProgressFrom = from;
    child->m_nProgressTo = to;
    child->m_nDepth = parent->m_nDepth + 1;
}
