use std::collections::HashMap;
use std::fs;

/// Settings read from a `key = value` file.
pub struct Config {
    values: HashMap<String, String>,
}

impl Config {
    /// Parses the configuration file at `path`, skipping comments and blank lines.
    pub fn load(path: &str) -> std::io::Result<Config> {
        let text = fs::read_to_string(path)?;
        let mut values = HashMap::new();
        for line in text.lines() {
            let line = line.trim();
            if line.is_empty() || line.starts_with('#') {
                continue;
            }
            if let Some((key, value)) = line.split_once('=') {
                values.insert(key.trim().to_string(), value.trim().to_string());
            }
        }
        Ok(Config { values })
    }

    /// The value of `key`, if the file set it.
    pub fn get(&self, key: &str) -> Option<&str> {
        self.values.get(key).map(String::as_str)
    }
}
