/* A stand-in installer: notes that it ran, and where. It writes the folder it was started
 * in (UTF-8) to "<its own file name>.mark" in the folder that ORVELLE_TEST_MARKS names: one
 * file each, since installers started together would race on a shared one. Copied under
 * each plugin's name (and as update.exe), so the test sees which were started and where. */
#include <windows.h>

int main(void)
{
    wchar_t self[MAX_PATH], folder[MAX_PATH], mark[2 * MAX_PATH];
    char bytes[4 * MAX_PATH];
    if (!GetModuleFileNameW(NULL, self, MAX_PATH) || !GetCurrentDirectoryW(MAX_PATH, folder) ||
        !GetEnvironmentVariableW(L"ORVELLE_TEST_MARKS", mark, MAX_PATH))
        return 2;
    const wchar_t *name = self;
    for (const wchar_t *at = self; *at; ++at) {
        if (*at == L'\\' || *at == L'/')
            name = at + 1;
    }
    lstrcatW(mark, L"\\");
    lstrcatW(mark, name);
    lstrcatW(mark, L".mark");
    const int size = WideCharToMultiByte(CP_UTF8, 0, folder, -1, bytes, sizeof bytes, NULL, NULL);
    if (size <= 1)
        return 3;
    HANDLE file = CreateFileW(mark, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 4;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes, (DWORD)(size - 1), &written, NULL);
    CloseHandle(file);
    return ok && written == (DWORD)(size - 1) ? 0 : 5;
}
