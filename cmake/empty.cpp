// Placeholder translation unit for a subsystem with no modules yet.
