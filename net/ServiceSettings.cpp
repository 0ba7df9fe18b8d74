/*
 * Holds one process-wide settings object, created on first use; replacing it keeps earlier
 * references valid.
 */
#include "net/ServiceSettings.h"

namespace {
TServiceSettings &Current()
{
    static TServiceSettings settings;
    return settings;
}
} // namespace

const TServiceSettings &ServiceSettings()
{
    return Current();
}

void UseServiceSettings(TServiceSettings settings)
{
    Current() = std::move(settings);
}
