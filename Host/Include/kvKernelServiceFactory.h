#pragma once

#include "kvBaseService.h"
#include "kvHostExport.h"

#include <QHash>
#include <QPointer>

#include <cstddef>
#include <cstdio>
#include <typeinfo>

// The host's one registry of services, keyed by the hash code of the
// interface's run-time type information.
class KVHOST_EXPORT kvKernelServiceFactory
{
public:
    static kvKernelServiceFactory& the();

    template <class T>
    T* getService()
    {
        const std::size_t key = typeid(T).hash_code();
        const auto it = m_services.constFind(key);
        if (it == m_services.constEnd()) {
            std::fprintf(stderr, "kvKernelServiceFactory: couldn't find class '%s'!\n", typeid(T).name());
            return nullptr;
        }
        kvBaseService* service = it.value().data();
        if (!service) {
            std::fprintf(stderr, "kvKernelServiceFactory: service '%s' is NULL!\n", typeid(T).name());
            return nullptr;
        }
        return dynamic_cast<T*>(service);
    }

    // Host side: the entry registered under T (null when none), without a message.
    template <class T>
    kvBaseService* registeredService() const
    {
        return m_services.value(typeid(T).hash_code()).data();
    }

    // Host side. A null service stores a null entry; a registered service
    // that is destroyed later reads as a null entry rather than dangling.
    template <class T>
    void registerService(kvBaseService* service)
    {
        m_services.insert(typeid(T).hash_code(), QPointer<kvBaseService>(service));
    }

    template <class T>
    void unregisterService()
    {
        m_services.remove(typeid(T).hash_code());
    }

private:
    kvKernelServiceFactory() = default;
    kvKernelServiceFactory(const kvKernelServiceFactory&) = delete;
    kvKernelServiceFactory& operator=(const kvKernelServiceFactory&) = delete;

    QHash<std::size_t, QPointer<kvBaseService>> m_services;
};
