#pragma once

#include <lv2/core/lv2.h>

#include <cstring>

namespace plumpifier::lv2
{
// The data of the host feature with this URI, or null when the host does not offer it.
inline const void* findFeature (const LV2_Feature* const* features, const char* uri)
{
    if (features != nullptr)
        for (auto* const* feature = features; *feature != nullptr; ++feature)
            if (std::strcmp ((*feature)->URI, uri) == 0)
                return (*feature)->data;

    return nullptr;
}
} // namespace plumpifier::lv2
