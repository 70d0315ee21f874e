// Split vector quantisation of one LSF vector with the iLBC codebook.
#pragma once

#include "engine/ilbc_constants.h"

namespace tavrin::webrtc::ilbc {

// Nearest entry (squared error) of each split; writes the three indices
// and the quantised vector.
void QuantiseLsf(const float* lsf, int* indices, float* quantised);
// The vector a decoder reads from three indices, before its stability check.
void DequantiseLsf(const int* indices, float* lsf);

}  // namespace tavrin::webrtc::ilbc
