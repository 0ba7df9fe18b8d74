# One target carries the compiler settings; every target of the project links it.
add_library(ravelin_settings INTERFACE)
target_compile_features(ravelin_settings INTERFACE cxx_std_20)
set_target_properties(ravelin_settings PROPERTIES INTERFACE_CXX_EXTENSIONS OFF)
target_compile_options(ravelin_settings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
if(RAVELIN_WERROR)
    target_compile_options(ravelin_settings INTERFACE -Werror)
endif()
target_compile_definitions(ravelin_settings INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_CAST_FROM_BYTEARRAY
    QT_NO_URL_CAST_FROM_STRING
    QT_USE_QSTRINGBUILDER
    QT_DISABLE_DEPRECATED_UP_TO=0x060400)

# The hardening Debian asks of the programs it ships, in optimised builds that are not
# instrumented (fortification needs the optimiser and would hide calls from the
# sanitizers).
if(NOT RAVELIN_SANITIZE AND NOT RAVELIN_SANITIZE_THREAD AND NOT RAVELIN_FUZZ)
    target_compile_definitions(ravelin_settings INTERFACE
        $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
    target_link_options(ravelin_settings INTERFACE -Wl,-z,relro,-z,now)
endif()

if(RAVELIN_SANITIZE)
    target_compile_options(ravelin_settings INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(ravelin_settings INTERFACE -fsanitize=address,undefined)
endif()
if(RAVELIN_SANITIZE_THREAD)
    target_compile_options(ravelin_settings INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(ravelin_settings INTERFACE -fsanitize=thread)
endif()

# Coverage instrumentation for every library the fuzz targets link; the targets
# themselves add the libFuzzer driver.
if(RAVELIN_FUZZ)
    target_compile_options(ravelin_settings INTERFACE
        -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
        -fno-omit-frame-pointer)
    target_link_options(ravelin_settings INTERFACE -fsanitize=address,undefined)
endif()

# What --version prints.
target_compile_definitions(ravelin_settings INTERFACE RAVELIN_VERSION="${PROJECT_VERSION}")
