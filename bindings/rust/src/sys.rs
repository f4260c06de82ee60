// SPDX-License-Identifier: MIT
//! What the crate needs of the platform itself: the thread's last error, the
//! clock the library stamps events with, and C's `wchar_t`. On Windows these
//! are kernel32's; on the host build they are its stand-in layer's
//! (`libHostWin32.so`), where the library sets the last error too.

/// C's `wchar_t`: UTF-16 code units on Windows, UTF-32 on Linux.
#[cfg(windows)]
pub type WChar = u16;
/// C's `wchar_t`: UTF-16 code units on Windows, UTF-32 on Linux.
#[cfg(not(windows))]
pub type WChar = u32;

#[cfg_attr(windows, link(name = "kernel32"))]
extern "system" {
    fn GetLastError() -> u32;
    fn GetTickCount64() -> u64;
}

/// The calling thread's last error, as the call just made left it.
pub fn last_error() -> u32 {
    // SAFETY: no arguments; reads a per-thread value.
    unsafe { GetLastError() }
}

/// Milliseconds on the clock the library stamps queued events with.
pub fn tick_count_ms() -> u64 {
    // SAFETY: no arguments.
    unsafe { GetTickCount64() }
}

/// `text` as a NUL-terminated wide string; `None` when it holds a NUL itself
/// (C would read only up to it).
pub fn wide(text: &str) -> Option<Vec<WChar>> {
    if text.contains('\0') {
        return None;
    }
    #[cfg(windows)]
    let mut units: Vec<WChar> = text.encode_utf16().collect();
    #[cfg(not(windows))]
    let mut units: Vec<WChar> = text.chars().map(WChar::from).collect();
    units.push(0);
    Some(units)
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn wide_strings_end_with_one_nul_and_refuse_an_inner_one() {
        let cases: &[(&str, Option<&[WChar]>)] = &[
            ("", Some(&[0])),
            ("ab", Some(&[0x61, 0x62, 0])),
            ("é", Some(&[0xE9, 0])),
            ("a\0b", None),
            ("\0", None),
        ];
        for (text, expected) in cases {
            assert_eq!(wide(text).as_deref(), *expected, "{text:?}");
        }
    }

    #[test]
    fn a_character_beyond_the_basic_plane_takes_the_platforms_width() {
        // U+1F50B, the battery: a surrogate pair in UTF-16, one unit in UTF-32.
        #[cfg(windows)]
        let expected: &[WChar] = &[0xD83D, 0xDD0B, 0];
        #[cfg(not(windows))]
        let expected: &[WChar] = &[0x1F50B, 0];
        assert_eq!(wide("\u{1F50B}").as_deref(), Some(expected));
    }
}
