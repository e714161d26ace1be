/* The module's surface description (tools/api_surface writes it), in a
   section of its own that is never loaded: nothing reads it at run time. */
	.section .tessel_ir,"",@progbits
	.incbin ZE_API_SURFACE_JSON

	.section .note.GNU-stack,"",@progbits
