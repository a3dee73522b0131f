/*
 * Creates the process-wide plug-in registry on the first call of instance().
 */
#include "PluginRegistry.h"

PluginRegistry& PluginRegistry::instance() {
    static PluginRegistry registry;
    return registry;
}
