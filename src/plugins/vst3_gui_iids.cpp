// Definitions of the editor-side interface ids the host answers or asks for. The SDK files built with the plug-in
// library define the ids of the other interfaces; these live in no source file of that SDK copy.
#include <pluginterfaces/gui/iplugview.h>

namespace Steinberg {
DEF_CLASS_IID(IPlugView)
DEF_CLASS_IID(IPlugFrame)
namespace Linux {
DEF_CLASS_IID(IEventHandler)
DEF_CLASS_IID(ITimerHandler)
DEF_CLASS_IID(IRunLoop)
} // namespace Linux
} // namespace Steinberg
