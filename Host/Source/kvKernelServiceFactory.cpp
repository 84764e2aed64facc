/*
 * Provides one process-wide registry, built on the first call.
 */
#include "kvKernelServiceFactory.h"

kvKernelServiceFactory& kvKernelServiceFactory::the()
{
    static kvKernelServiceFactory registry;
    return registry;
}
