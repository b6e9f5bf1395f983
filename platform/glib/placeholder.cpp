// TEMPORARY: replaced by the backend's sources.
