// SPDX-License-Identifier: MIT
//! Links the OSPowerMgr library: `OSPowerMgr.dll` through its import library
//! (`libOSPowerMgr.dll.a` from MinGW, `OSPowerMgr.lib` for Microsoft's linker)
//! on Windows, `libOSPowerMgr.so` of the host build elsewhere. The folder that
//! holds it comes from `OSPOWERMGR_LIB_DIR`; without it the linker's own
//! search path is used.
use std::env;

fn main() {
    println!("cargo:rerun-if-env-changed=OSPOWERMGR_LIB_DIR");
    if let Some(dir) = env::var_os("OSPOWERMGR_LIB_DIR") {
        println!("cargo:rustc-link-search=native={}", dir.to_string_lossy());
    }
    println!("cargo:rustc-link-lib=dylib=OSPowerMgr");
    // Off Windows the library runs over the host build's stand-in for Win32,
    // which also keeps the thread's last error: the crate reads it there.
    if env::var("CARGO_CFG_TARGET_OS").map_or(true, |os| os != "windows") {
        println!("cargo:rustc-link-lib=dylib=HostWin32");
    }
}
