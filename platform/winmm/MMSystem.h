// platform/winmm/MMSystem.h - the system's wave-input declarations beside the layer's.
//
// <mmsystem.h> defines WAVE_MAPPER, WHDR_DONE, WHDR_PREPARED and MM_WIM_DATA as
// macros, the very names the wave-input layer and the gate declare as constants
// (with the same values). This header brings in the system's declarations, keeps
// the values that clash under names of their own and removes the macros, so a
// source of the WinMM backend can name both sides, whatever it included before.
// Sources elsewhere include <windows.h> lean (WIN32_LEAN_AND_MEAN, which the
// backend's library sets for its users), so that no <mmsystem.h> comes in
// behind the layer's back.
#pragma once

#include <windows.h>

#include <mmsystem.h>

inline constexpr UINT WINMM_WAVE_MAPPER = WAVE_MAPPER;
inline constexpr DWORD WINMM_HEADER_DONE = WHDR_DONE;
inline constexpr DWORD WINMM_HEADER_PREPARED = WHDR_PREPARED;
inline constexpr DWORD WINMM_HEADER_IN_QUEUE = WHDR_INQUEUE;
inline constexpr UINT WINMM_DATA_MESSAGE = MM_WIM_DATA;

#undef WAVE_MAPPER
#undef WHDR_DONE
#undef WHDR_PREPARED
#undef MM_WIM_DATA
