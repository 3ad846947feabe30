/*
 * Passes each tick of the wx timer on to the scheduler.
 */
#include "ui/BRMTimer.h"

#include "core/UploadScheduler.h"

void BRMTimer::Notify()
{
    m_scheduler.Notify();
}
