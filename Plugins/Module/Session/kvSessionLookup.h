#pragma once

#include <kvKernelServiceFactory.h>
#include <kvSessionService.h>

// The module keeps no service pointer: the session service is looked up at
// every use, since the host may replace it at any time.
inline kvSessionService* sessionService()
{
    return kvKernelServiceFactory::the().getService<kvSessionService>();
}

// False also when no session service is registered.
inline bool sessionConnected()
{
    kvSessionService* session = sessionService();
    return session && session->isConnected();
}
