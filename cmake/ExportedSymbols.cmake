# The library's whole native interface: the Itanium-mangled names of the functions declared in
# include/des_alg.h, the one place they are written. The version script and the ELF test's
# expected list are generated from it; the JNI entry points are added from the domain setting.
set(DES_ALG_NATIVE_SYMBOLS
    _Z6deskeyPhs            # void deskey(unsigned char*, short)
    _Z6usekeyPm             # void usekey(unsigned long*)
    _Z5cpkeyPm              # void cpkey(unsigned long*)
    _Z3desPhS_              # void des(unsigned char*, unsigned char*)
    _Z7des_keyP7des_ctxPh   # void des_key(des_ctx*, unsigned char*)
    _Z7des_encPhS_i         # void des_enc(unsigned char*, unsigned char*, int)
    _Z7des_decPhS_i)        # void des_dec(unsigned char*, unsigned char*, int)

# The symbols of one shared object: the native ones, then the JNI entry points when the bridge
# is built.
function(des_alg_exported_symbols jni_prefix out)
  set(names ${DES_ALG_NATIVE_SYMBOLS})
  if(DES_ALG_JNI)
    list(APPEND names "${jni_prefix}desEnc" "${jni_prefix}desDec")
  endif()
  set(${out} ${names} PARENT_SCOPE)
endfunction()
