// Export attribute for the classes of the OSPowerMgr module.
#ifndef OSPOWERMGREXPORT_H
#define OSPOWERMGREXPORT_H

#if defined(_WIN32)
#if defined(OSPOWERMGR_STATIC)
#define OSPOWERMGR_API
#elif defined(OSPOWERMGR_BUILDING)
#define OSPOWERMGR_API __declspec(dllexport)
#else
#define OSPOWERMGR_API __declspec(dllimport)
#endif
#else
#define OSPOWERMGR_API __attribute__((visibility("default")))
#endif

#endif
