/* SPDX-License-Identifier: MIT */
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
#elif defined(__GNUC__) || defined(__clang__)
#define OSPOWERMGR_API __attribute__((visibility("default")))
#else
#define OSPOWERMGR_API
#endif

#endif
