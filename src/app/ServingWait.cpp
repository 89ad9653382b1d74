#include "app/ServingWait.h"

#include "printing/printer/WorkerWait.h"

namespace pb {

bool RunWhileServing(const std::function<bool()>& work)
{
    bool result = false;
    RunOnWorker([&] { result = work(); });
    return result;
}

} // namespace pb
