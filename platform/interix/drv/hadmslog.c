// The dead-man switch's event-log writer.
#include "hadeadman.h"

BOOLEAN logEntry(PDEVICE_OBJECT device, const char* insertion, NTSTATUS finalStatus,
                            NTSTATUS eventId) {
  ULONG chars = 0;
  if (insertion != NULL) {
    while (insertion[chars] != '\0') ++chars;
  }
  ULONG stringBytes = insertion != NULL ? (chars + 1) * sizeof(WCHAR) : 0;
  ULONG size = (ULONG)sizeof(IO_ERROR_LOG_PACKET) + stringBytes;
  PIO_ERROR_LOG_PACKET entry =
      size <= ERROR_LOG_MAXIMUM_SIZE ? (PIO_ERROR_LOG_PACKET)IoAllocateErrorLogEntry(device, (UCHAR)size) : NULL;
  if (entry == NULL) {
    DbgPrint("logEntry ERROR: Unable to allocate entry for insertion string '%s', %d bytes %d\n",
             insertion != NULL ? insertion : "", (int)size, (int)chars);
    return FALSE;
  }
  entry->MajorFunctionCode = 0;
  entry->RetryCount = 0;
  entry->DumpDataSize = 0;
  entry->SequenceNumber = 0;
  entry->UniqueErrorValue = 0;
  entry->ErrorCode = eventId;
  entry->FinalStatus = finalStatus;
  entry->StringOffset = (USHORT)FIELD_OFFSET(IO_ERROR_LOG_PACKET, DumpData);
  entry->NumberOfStrings = insertion != NULL ? 1 : 0;
  if (insertion != NULL) {
    WCHAR* out = (WCHAR*)((UCHAR*)entry + entry->StringOffset);
    for (ULONG i = 0; i <= chars; ++i) out[i] = (WCHAR)(UCHAR)insertion[i];
  }
  IoWriteErrorLogEntry(entry);
  return TRUE;
}
