// Log records on the browser's developer console, with the module's target in front.
export function log_info(target: string, text: string): void {
    console.info(`INFO ${target}: ${text}`);
}

export function log_warn(target: string, text: string): void {
    console.warn(`WARN ${target}: ${text}`);
}

export function log_error(target: string, text: string): void {
    console.error(`ERROR ${target}: ${text}`);
}
