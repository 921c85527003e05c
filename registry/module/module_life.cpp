// The module's life: two trace lines per load, and the static names that
// live as long as the module.

#include "registry/module/module_life.h"

#include "rovodaro/trace_log.h"

namespace {

// Made at load, destroyed at unload. Other statics of the module that are
// made later (the root scheme) are destroyed before this one, so the
// shutdown line is the module's last word.
struct ModuleLife {
  ModuleLife() { vel_logging::VEL_TRACE_ALWAYS(u"init rarazurorov.dll"); }
  ~ModuleLife() { vel_logging::VEL_TRACE_ALWAYS(u"shutdown rarazurorov.dll"); }
};

ModuleLife g_moduleLife __attribute__((init_priority(200)));

// Made right after the trace line, destroyed right before the last one.
const CVelStringT g_saveAsText __attribute__((init_priority(201)))(u"Save As Text");

}  // namespace

const CVelStringT& SaveAsTextName() { return g_saveAsText; }
