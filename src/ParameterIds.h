#pragma once

#include "engine/Parameters.h"

// The parameter IDs by name, for the code that means one parameter in particular; the
// IDs themselves are the table's (engine/Parameters.h).
namespace ParameterIds
{
inline constexpr const char* input = plumpifier::engine::parameters[plumpifier::engine::inputIndex].id;
inline constexpr const char* effect = plumpifier::engine::parameters[plumpifier::engine::effectIndex].id;
inline constexpr const char* curve = plumpifier::engine::parameters[plumpifier::engine::curveIndex].id;
inline constexpr const char* clip = plumpifier::engine::parameters[plumpifier::engine::clipIndex].id;
inline constexpr const char* output = plumpifier::engine::parameters[plumpifier::engine::outputIndex].id;
} // namespace ParameterIds
