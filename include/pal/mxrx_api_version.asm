; The plug-in version function "mxrxGetApiVersion" for plug-ins built with MSVC for x64, whose
; compiler has no inline assembly. Assemble with ml64 (ml64 /c mxrx_api_version.asm), add the
; object to the DLL and export the name (/EXPORT:mxrxGetApiVersion or a .def file).
; GCC and Clang use MXRX_DEFINE_API_VERSION_FUNCTION from plugin_sdk.h instead.
;
; The function must begin with the API version marker, a short jump over the version, and
; return that version; keep the two numbers equal to MXRX_API_VERSION.

.code
mxrxGetApiVersion PROC
    DB 0EBh, 04h            ; jump over the next four bytes
    DD 00180000h            ; the API version marker
    mov eax, 00180000h
    ret
mxrxGetApiVersion ENDP
END
