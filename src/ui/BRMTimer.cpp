#include "ui/BRMTimer.h"

#include "core/UploadScheduler.h"

int BRMTimer::s_intervalMs = 2000;
bool BRMTimer::s_immediateTicks = true;

void BRMTimer::Notify()
{
    m_scheduler.Notify();
}

bool BRMTimer::PollUpload()
{
    return m_scheduler.PollUpload();
}

bool BRMTimer::CheckStopRequest()
{
    return m_scheduler.CheckStopRequest();
}

void BRMTimer::StartNextUpload()
{
    m_scheduler.StartNextUpload();
}
