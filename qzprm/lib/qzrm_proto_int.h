// Helpers shared by the send and receive paths of the library.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Sets PrmNowTime to the time of day.
void PrmRefreshTime(void);
// Restarts the count of DATA packets sent without a pause.
void PrmResetSendsInRow(void);

#ifdef __cplusplus
}
#endif
